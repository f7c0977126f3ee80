/*
 * Reads a table's columns and indexes from information_schema and picks from them the columns that
 * rows are named or ranges are cut by. shapeOf() runs one query for the columns and one for the
 * indexes and fills a TableShape. rowKey() and cutKeyFor() then work on that shape alone, without
 * asking the server again. Type names are lowered as they are read, which the later type tests
 * rely on.
 */
#include "db/KeyRanges.h"

#include <QStringList>

#include "db/TADOConnection.h"
#include "db/TADODataSet.h"

namespace keys {

namespace {

std::shared_ptr<TADODataSet> query(const std::shared_ptr<TADOConnection> &connection, const QString &sql,
                                   const QList<QVariant> &parameters)
{
    return openDataSet(connection, sql, parameters);
}

} // namespace

QString quotedName(const QString &name)
{
    QString q = name;
    // A backquote inside the name is doubled so that it can't end the quoting: a`b becomes `a``b`.
    q.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

bool isInteger(const QString &dataType)
{
    static const QStringList integers = {QStringLiteral("tinyint"), QStringLiteral("smallint"), QStringLiteral("mediumint"),
                                         QStringLiteral("int"), QStringLiteral("bigint")};
    // The match is case-sensitive, so the type must come in lower case.
    return integers.contains(dataType);
}

// Rows and bytes of `table` by its key `column`, ascending: for a number, in 64 equal spans of
// it, so that a list of a million keys is told in 64 rows, not a million; otherwise a row for
// each key (no grouping, which would cost the server a sort, where the key is unique).

TableShape shapeOf(const std::shared_ptr<TADOConnection> &connection, const QString &table)
{
    TableShape shape;
    const auto columns = query(connection, QStringLiteral("SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, CHARACTER_SET_NAME, "
                                                          "COLLATION_NAME, IS_NULLABLE FROM information_schema.COLUMNS WHERE "
                                                          "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
                                                          "ORDER BY ORDINAL_POSITION"),
                               {table});
    for (qsizetype r = 0; r < columns->recordCount(); ++r)
        shape.columns.push_back({columns->text(r, 0), columns->text(r, 1).toLower(), columns->text(r, 2).toLower(),
                                 columns->text(r, 3), columns->text(r, 4), columns->text(r, 5) != QLatin1String("NO")});
    const auto indexes = query(connection, QStringLiteral("SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME FROM "
                                                          "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                                                          "AND TABLE_NAME = ? ORDER BY INDEX_NAME, SEQ_IN_INDEX"),
                               {table});
    for (qsizetype r = 0; r < indexes->recordCount(); ++r) {
        const QString name = indexes->text(r, 0);
        // The query sorts by index name, so a new name means a new index; rows for ix(a, b) and
        // then iy(c) give two entries. Without that order one index would be split.
        if (shape.indexes.empty() || shape.indexes.back().name != name)
            shape.indexes.push_back({name, true, {}});
        TableShape::Index &index = shape.indexes.back();
        // Starts true and stays so only while each row of the index has NON_UNIQUE 0.
        index.unique = index.unique && indexes->text(r, 1) == QLatin1String("0");
        index.names << indexes->text(r, 2);
    }
    return shape;
}

QStringList TableShape::rowKey() const
{
    static const QStringList texts = {QStringLiteral("char"), QStringLiteral("varchar"), QStringLiteral("tinytext"),
                                      QStringLiteral("text"), QStringLiteral("mediumtext"), QStringLiteral("longtext")};
    const auto usable = [this](const Index &i, bool primary) {
        if (!i.unique || i.names.isEmpty())
            return false;
        for (const QString &name : i.names) {
            const Column *c = column(name);
            // A primary key skips the nullable test; one column of another type, such as a date,
            // rules out the whole index.
            if (!c || (!primary && c->nullable) || !(isInteger(c->dataType) || texts.contains(c->dataType)))
                return false;
        }
        return true;
    };
    // The primary key is tried first wherever its name sorted; if unusable, the first usable
    // unique index in name order wins.
    for (const Index &i : indexes)
        if (i.name == QLatin1String("PRIMARY") && usable(i, true))
            return i.names;
    for (const Index &i : indexes)
        if (i.name != QLatin1String("PRIMARY") && usable(i, false))
            return i.names;
    return {};
}

CutKey cutKeyFor(const TableShape &shape, const QString &order)
{
    if (shape.leads(order))
        return {order, true};
    // With an index on (name, city), ordering by name cuts by name, but ordering by city falls
    // back to the key's first column. Without a key, column() gets an empty name and returns null.
    const TableShape::Column *key = shape.column(shape.key());
    if (!key)
        return {};
    return {key->name, false};
}

} // namespace keys
