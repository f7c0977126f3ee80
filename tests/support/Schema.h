#pragma once

#include <span>

#include <QString>
#include <QStringList>

// The clinical tables, with the columns the window's queries read, as the clinical databases
// define them.
namespace testing::schema {

struct Column
{
    const char *name;
    const char *type;
};

inline constexpr Column kPatient[] = {
    {"hn", "VARCHAR(9) NOT NULL"}, {"pname", "VARCHAR(25)"}, {"fname", "VARCHAR(100)"}, {"lname", "VARCHAR(100)"}};
inline constexpr Column kPatientImage[] = {{"hn", "VARCHAR(9) NOT NULL"}, {"image_name", "VARCHAR(150) NOT NULL"},
                                           {"image", "LONGBLOB"},         {"width", "INT"},
                                           {"height", "INT"},             {"capture_date", "DATE"}};
inline constexpr Column kPersonImage[] = {{"person_id", "INT NOT NULL"},  {"cid", "VARCHAR(13)"},
                                          {"image", "LONGBLOB"},          {"image_name", "VARCHAR(150)"},
                                          {"capture_datetime", "DATETIME"}, {"note", "TEXT"}};

// CREATE TABLE for the columns; with a type given, every column after the first (the key) has
// that type instead of its own, for what a database may hold where the types were not kept.
inline QString createTable(const QString &table, std::span<const Column> columns, const QString &primaryKey,
                           const QString &typeOfTheRest = QString())
{
    QStringList defs;
    for (const Column &c : columns)
        defs << QLatin1String(c.name) + QLatin1Char(' ')
                    + (!defs.isEmpty() && !typeOfTheRest.isEmpty() ? typeOfTheRest : QString::fromLatin1(c.type));
    if (!primaryKey.isEmpty())
        defs << QStringLiteral("PRIMARY KEY (%1)").arg(primaryKey);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, defs.join(QLatin1String(", ")));
}

inline QString patientTable()
{
    return createTable(QStringLiteral("patient"), kPatient, QStringLiteral("hn"));
}

inline QString patientImageTable(const QString &table = QStringLiteral("patient_image"))
{
    return createTable(table, kPatientImage, QStringLiteral("hn, image_name"));
}

inline QString personImageTable(const QString &table = QStringLiteral("person_image"))
{
    return createTable(table, kPersonImage, QStringLiteral("person_id"));
}

// The two tables the patient list reads.
inline QStringList patientTables()
{
    return {patientTable(), patientImageTable()};
}

} // namespace testing::schema
