#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sqlext.h>

enum class TFieldKind { Integer, Float, Decimal, Boolean, Date, Time, DateTime, Text, Binary, Other };

struct TField
{
    QString name;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT decimals = 0;
    bool nullable = true;
    bool isUnsigned = false;
    TFieldKind kind = TFieldKind::Text;

    bool isNumeric() const
    {
        return kind == TFieldKind::Integer || kind == TFieldKind::Float || kind == TFieldKind::Decimal;
    }
};

// Rows of values held in memory, as the item models read them: each value the bytes the server
// sent (text in UTF-8, numbers, dates and times in the server's text form, binary data as is).
class RowSet
{
public:
    virtual ~RowSet() = default;

    // False while there is no result (never opened, or closed); then it has no rows or fields.
    virtual bool active() const { return true; }
    virtual qsizetype recordCount() const = 0;
    virtual int fieldCount() const = 0;
    virtual const TField &field(int column) const = 0;
    virtual bool isNull(qsizetype row, int column) const = 0;
    // The stored bytes, valid while the row set lives.
    virtual QByteArrayView raw(qsizetype row, int column) const = 0;
    // The stored bytes as a byte array of its own; null for NULL.
    virtual QByteArray bytes(qsizetype row, int column) const { return isNull(row, column) ? QByteArray() : raw(row, column).toByteArray(); }

    // The column of that name, in any case; -1 when there is none.
    int fieldIndex(const QString &name) const
    {
        for (int i = 0; i < fieldCount(); ++i)
            if (field(i).name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    QString text(qsizetype row, int column) const { return QString::fromUtf8(raw(row, column)); }
};

// The column that holds the row set's pictures: the one named image when it holds binary data
// (a BINARY(1) of that name is a flag), else the first BLOB or VARBINARY column. -1 when there
// is none, or no result. The window's lists and the headless check take the same column.
inline int pictureColumnOf(const RowSet &rows)
{
    if (!rows.active())
        return -1;
    const int named = rows.fieldIndex(QStringLiteral("image"));
    if (named >= 0 && rows.field(named).kind == TFieldKind::Binary && rows.field(named).size != 1)
        return named;
    // Pictures live in BLOB and VARBINARY columns; fixed BINARY(n) and BIT(n) hold codes and flags.
    for (int c = 0; c < rows.fieldCount(); ++c) {
        const SQLSMALLINT type = rows.field(c).sqlType;
        if (type == SQL_LONGVARBINARY || type == SQL_VARBINARY)
            return c;
    }
    return -1;
}
