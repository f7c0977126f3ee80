#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include <QString>

class TADOConnection;

// What a list is cut into key ranges by, for the window's parts and orvane-check's ranges
// alike: a table's columns and indexes, and which column a range of keys can be read by
// without the server reading the whole table for each range.
namespace keys {

// A table's columns and the first columns of its indexes, from information_schema.
struct TableShape
{
    struct Column
    {
        QString name, dataType, columnType, charset, collation;
    };
    struct Index
    {
        QString name, first;
        bool unique = false;
        int columns = 0;
    };
    std::vector<Column> columns;
    std::vector<Index> indexes;

    const Column *column(const QString &name) const
    {
        for (const Column &c : columns)
            if (!name.isEmpty() && c.name.compare(name, Qt::CaseInsensitive) == 0)
                return &c;
        return nullptr;
    }
    // An index begins with the column.
    bool leads(const QString &name) const
    {
        return std::any_of(indexes.begin(), indexes.end(),
                           [&](const Index &i) { return i.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
    // A unique index of the column alone.
    bool uniqueAlone(const QString &name) const
    {
        return std::any_of(indexes.begin(), indexes.end(), [&](const Index &i) {
            return i.unique && i.columns == 1 && i.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    }
    // The first column of the primary key, else of a unique index; empty without either.
    QString key() const
    {
        for (const Index &i : indexes)
            if (i.name == QLatin1String("PRIMARY"))
                return i.first;
        for (const Index &i : indexes)
            if (i.unique)
                return i.first;
        return {};
    }
};


// A column's name in backquotes, for the text of a query.
QString quotedName(const QString &name);

// An integer type, by information_schema's DATA_TYPE.
bool isInteger(const QString &dataType);

// The table's shape, from information_schema; no columns when there is no such table (a view
// has columns and no indexes).
TableShape shapeOf(const std::shared_ptr<TADOConnection> &connection, const QString &table);

// The column a list ordered by `order` is cut by: `order` itself where an index begins with it
// (byOrder), else the first column of the primary key or of a unique index, whose ranges the
// server finds without a pass over the table; empty without either.
struct CutKey
{
    QString column;
    bool byOrder = false;
};
CutKey cutKeyFor(const TableShape &shape, const QString &order);

} // namespace keys
