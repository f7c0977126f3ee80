#pragma once

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

class TADOConnection;

// How a list is cut into ranges of its key, for the window's parts and orvane-check's ranges
// alike: a table's columns and indexes, which column a range of keys can be read by without the
// server reading the whole table for each range, and where the ranges end.
namespace keys {

// A table's columns and its indexes' columns, from information_schema.
struct TableShape
{
    struct Column
    {
        QString name, dataType, columnType, charset, collation;
        bool nullable = true;
    };
    struct Index
    {
        QString name;
        bool unique = false;
        QStringList names; // its columns, in the index's order
        QString first() const { return names.value(0); }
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
                           [&](const Index &i) { return i.first().compare(name, Qt::CaseInsensitive) == 0; });
    }
    // A unique index of the column alone.
    bool uniqueAlone(const QString &name) const
    {
        return std::any_of(indexes.begin(), indexes.end(), [&](const Index &i) {
            return i.unique && i.names.size() == 1 && i.first().compare(name, Qt::CaseInsensitive) == 0;
        });
    }
    // The first column of the primary key, else of a unique index; empty without either.
    QString key() const
    {
        for (const Index &i : indexes)
            if (i.name == QLatin1String("PRIMARY"))
                return i.first();
        for (const Index &i : indexes)
            if (i.unique)
                return i.first();
        return {};
    }
    // The columns that name one row, each of them a number or text that a query can look the
    // row up by: those of the primary key, else of a unique index none of whose columns can be
    // NULL (such an index lets several rows have NULL). Empty without one.
    QStringList rowKey() const;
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

// Cuts keys, met in their order with their rows and weight (their bytes, say), into ranges of
// whole keys, by one of two rules:
//  - Within: a range ends before the key that would take it past the most weight or rows, so
//    that what one range holds stays bounded (a range of one key may be heavier);
//  - Even: a range begins once the keys before it weigh at least the weight times the ranges
//    so far, so that the ranges come out even on average (a light range follows a heavy one).
class RangeCutter
{
public:
    enum class Rule { Within, Even };
    explicit RangeCutter(qint64 weight, Rule rule = Rule::Within, qint64 mostRows = std::numeric_limits<qint64>::max())
        : m_most(weight)
        , m_mostRows(mostRows)
        , m_rule(rule)
    {
    }
    // Adds the next key: true when it begins a range (the first key begins the first). With
    // `mayBegin` false it joins the range before, whatever it weighs.
    bool add(qint64 rows, qint64 weight, bool mayBegin = true)
    {
        bool begins = m_ranges == 0;
        if (!begins && mayBegin)
            begins = m_rule == Rule::Within ? m_weight + weight > m_most || m_rows + rows > m_mostRows
                                            : m_total >= m_most * m_ranges;
        if (begins) {
            m_weight = 0;
            m_rows = 0;
            ++m_ranges;
        }
        m_weight += weight;
        m_rows += rows;
        m_total += weight;
        return begins;
    }

private:
    qint64 m_most, m_mostRows;
    Rule m_rule;
    qint64 m_weight = 0, m_rows = 0, m_total = 0;
    qint64 m_ranges = 0;
};

} // namespace keys
