#pragma once

#include <QString>

// The clinical system's own queries for the two picture lists, spaces included.
namespace clinical {

inline const QString kPatientQuery = QStringLiteral(
    "SELECT pimg.hn,CONCAT(pname,fname,\"  \",lname) AS fullname  ,pimg.image,pimg.image_name,pimg.width,"
    "pimg.height,pimg.capture_date  FROM patient_image   pimg  LEFT OUTER JOIN patient p ON pimg.hn=p.hn   "
    "ORDER BY pimg.hn ");
inline const QString kPersonQuery = QStringLiteral("SELECT * FROM person_image");

// The statement that gives a session the SQL mode the queries were written for: the session's
// own mode without ANSI_QUOTES and the modes that imply it, in which the patient query's "  "
// would be a column's name.
inline QString querySqlModeStatement()
{
    // The mode as a list with a comma at each end, so that each REPLACE takes one whole name.
    QString mode = QStringLiteral("CONCAT(',', @@SESSION.sql_mode, ',')");
    for (const char *name : {"ANSI_QUOTES", "ANSI", "DB2", "MAXDB", "MSSQL", "ORACLE", "POSTGRESQL"})
        mode = QStringLiteral("REPLACE(%1, ',%2,', ',')").arg(mode, QLatin1String(name));
    return QStringLiteral("SET SESSION sql_mode = TRIM(BOTH ',' FROM %1)").arg(mode);
}

} // namespace clinical
