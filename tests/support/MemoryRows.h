/*
 * An in-memory RowSet for tests: field descriptions and cell bytes are moved in once and never
 * change afterwards, so code written against RowSet can run without a server.
 */
#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>

#include "db/RowSet.h"

namespace testing {

// Rows held by the test, as a data set would hold what the server sent: a null QByteArray is
// NULL.
class MemoryRows : public RowSet
{
public:
    MemoryRows(QList<TField> fields, std::vector<std::vector<QByteArray>> rows)
        : m_fields(std::move(fields))
        , m_rows(std::move(rows))
    {
    }
    qsizetype recordCount() const override { return qsizetype(m_rows.size()); }
    int fieldCount() const override { return int(m_fields.size()); }
    const TField &field(int column) const override { return m_fields[column]; }
    // An empty but non-null QByteArray is an empty value, not NULL. Indexes are unchecked, so each
    // row needs a cell for every field.
    bool isNull(qsizetype row, int column) const override { return m_rows[size_t(row)][size_t(column)].isNull(); }
    // The view points into m_rows and is valid only while this object lives.
    QByteArrayView raw(qsizetype row, int column) const override { return m_rows[size_t(row)][size_t(column)]; }

private:
    QList<TField> m_fields;
    std::vector<std::vector<QByteArray>> m_rows;
};

// Kind and SQL type are stored independently, so the caller has to pass a matching pair.
inline TField memoryField(const char *name, TFieldKind kind, SQLSMALLINT type)
{
    TField f;
    f.name = QLatin1String(name);
    f.kind = kind;
    f.sqlType = type;
    f.size = kind == TFieldKind::Binary ? 65535 : 10;
    return f;
}

} // namespace testing
