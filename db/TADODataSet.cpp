#include "db/TADODataSet.h"

#include <cstring>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "db/DatabaseError.h"
#include "db/TADOConnection.h"

namespace {

// Values up to this size share chunks; larger ones get an allocation of their own.
constexpr qint64 kSmallValue = 16 * 1024;
constexpr qsizetype kChunkSize = 1024 * 1024;
constexpr qsizetype kProgressEvery = 1024;

TFieldKind kindOf(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        return TFieldKind::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return TFieldKind::Float;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return TFieldKind::Decimal;
    case SQL_BIT:
        return TFieldKind::Boolean;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return TFieldKind::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return TFieldKind::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return TFieldKind::DateTime;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return TFieldKind::Text;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return TFieldKind::Binary;
    default:
        return TFieldKind::Other;
    }
}

struct Statement
{
    SQLHSTMT handle = SQL_NULL_HSTMT;
    ~Statement()
    {
        if (handle != SQL_NULL_HSTMT) {
            SQLFreeStmt(handle, SQL_CLOSE);
            SQLFreeHandle(SQL_HANDLE_STMT, handle);
        }
    }
};

} // namespace

void TADODataSet::setConnection(std::shared_ptr<TADOConnection> connection)
{
    if (m_active)
        throw EDatabaseError(QStringLiteral("Operation not allowed on an open data set"));
    m_connection = std::move(connection);
}

void TADODataSet::setCommandText(const QString &text)
{
    if (m_active)
        throw EDatabaseError(QStringLiteral("Operation not allowed on an open data set"));
    m_commandText = text;
}

void TADODataSet::setActive(bool on)
{
    if (on)
        open();
    else
        close();
}

void TADODataSet::open()
{
    if (m_active)
        return;
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("Missing Connection or ConnectionString"));
    if (m_commandText.isEmpty())
        throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
    m_connection->open();

    Statement stmt;
    if (!odbc::succeeded(SQLAllocHandle(SQL_HANDLE_STMT, m_connection->handle(), &stmt.handle)))
        m_connection->fail(SQL_HANDLE_DBC, m_connection->handle(), "SQLAllocHandle");
    if (m_connection->commandTimeout() > 0)
        SQLSetStmtAttrW(stmt.handle, SQL_ATTR_QUERY_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_connection->commandTimeout())), 0);

    clear();
    try {
        SQLRETURN ret = SQLExecDirectW(stmt.handle, const_cast<SQLWCHAR *>(odbc::wide(m_commandText)), SQL_NTS);
        if (!odbc::succeeded(ret) && ret != SQL_NO_DATA)
            m_connection->fail(SQL_HANDLE_STMT, stmt.handle, "SQLExecDirect");
        // The driver holds the whole result by now and knows its size.
        SQLLEN total = -1;
        m_expectedRows = odbc::succeeded(SQLRowCount(stmt.handle, &total)) && total >= 0 ? qsizetype(total) : -1;
        describe(stmt.handle);
        if (m_fields.empty())
            throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
        fetchAll(stmt.handle);
    } catch (...) {
        clear();
        throw;
    }
    m_active = true;
}

void TADODataSet::close()
{
    m_active = false;
    clear();
}

void TADODataSet::clear()
{
    m_fields.clear();
    m_cells = {};
    m_chunks = {};
    m_blobs = {};
    m_rows = 0;
    m_expectedRows = -1;
    m_payload = 0;
}

void TADODataSet::describe(SQLHSTMT stmt)
{
    SQLSMALLINT count = 0;
    if (!odbc::succeeded(SQLNumResultCols(stmt, &count)))
        m_connection->fail(SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    m_fields.resize(size_t(count));
    for (SQLSMALLINT c = 0; c < count; ++c) {
        TField &f = m_fields[size_t(c)];
        SQLWCHAR name[512] = {};
        SQLSMALLINT nameLength = 0, nullable = SQL_NULLABLE_UNKNOWN;
        if (!odbc::succeeded(SQLDescribeColW(stmt, SQLUSMALLINT(c + 1), name, SQLSMALLINT(std::size(name)), &nameLength,
                                             &f.sqlType, &f.size, &f.decimals, &nullable)))
            m_connection->fail(SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
        f.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name),
                                    qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
        f.nullable = nullable != SQL_NO_NULLS;
        SQLLEN isUnsigned = SQL_FALSE;
        SQLColAttributeW(stmt, SQLUSMALLINT(c + 1), SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
        f.kind = kindOf(f.sqlType);
        f.isUnsigned = isUnsigned == SQL_TRUE && f.kind == TFieldKind::Integer;
    }
}

void TADODataSet::fetchAll(SQLHSTMT stmt)
{
    std::vector<SQLSMALLINT> cTypes;
    for (const TField &f : m_fields)
        cTypes.push_back(f.kind == TFieldKind::Binary    ? SQL_C_BINARY
                         : f.kind == TFieldKind::Boolean ? SQL_C_BIT
                                                         : SQL_C_CHAR);

    for (;;) {
        const SQLRETURN ret = SQLFetch(stmt);
        if (ret == SQL_NO_DATA)
            break;
        if (!odbc::succeeded(ret))
            m_connection->fail(SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (int c = 0; c < fieldCount(); ++c)
            fetchValue(stmt, c, cTypes[size_t(c)]);
        ++m_rows;
        if (m_progress && m_rows % kProgressEvery == 0)
            m_progress(m_rows);
    }
    if (m_progress)
        m_progress(m_rows);
}

void TADODataSet::fetchValue(SQLHSTMT stmt, int column, SQLSMALLINT cType)
{
    const SQLUSMALLINT col = SQLUSMALLINT(column + 1);
    if (cType == SQL_C_BIT) {
        // As text the driver hands over the raw bit byte; as a bit it gives 0 or 1.
        SQLCHAR bit = 0;
        SQLLEN indicator = 0;
        if (!odbc::succeeded(SQLGetData(stmt, col, SQL_C_BIT, &bit, sizeof bit, &indicator)))
            m_connection->fail(SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA)
            m_cells.push_back({0, 0, -1});
        else
            storeSmall(bit ? "1" : "0", 1);
        return;
    }
    const qint64 terminator = cType == SQL_C_CHAR ? 1 : 0;
    char buffer[8192];
    SQLLEN indicator = 0;
    SQLRETURN ret = SQLGetData(stmt, col, cType, buffer, sizeof buffer, &indicator);
    if (ret == SQL_NO_DATA) {
        storeSmall(buffer, 0);
        return;
    }
    if (!odbc::succeeded(ret))
        m_connection->fail(SQL_HANDLE_STMT, stmt, "SQLGetData");
    if (indicator == SQL_NULL_DATA) {
        m_cells.push_back({0, 0, -1});
        return;
    }
    const qint64 firstPart = qint64(sizeof buffer) - terminator;
    if (indicator != SQL_NO_TOTAL && indicator <= firstPart) {
        storeSmall(buffer, indicator);
        return;
    }

    // Longer than the first part: the driver told the whole length, so the value gets one
    // allocation of its final size and the rest is read straight into it.
    qint64 total = indicator == SQL_NO_TOTAL ? 2 * firstPart : qint64(indicator);
    QByteArray value(total + terminator, Qt::Uninitialized);
    std::memcpy(value.data(), buffer, size_t(firstPart));
    qint64 got = firstPart;
    for (;;) {
        ret = SQLGetData(stmt, col, cType, value.data() + got, SQLLEN(total - got + terminator), &indicator);
        if (ret == SQL_NO_DATA)
            break;
        if (!odbc::succeeded(ret))
            m_connection->fail(SQL_HANDLE_STMT, stmt, "SQLGetData");
        const qint64 room = total - got;
        if (indicator != SQL_NO_TOTAL && indicator <= room) {
            got += indicator;
            break;
        }
        got += room;
        // Only a driver that cannot tell the length gets here: grow and go on.
        total = indicator == SQL_NO_TOTAL ? total * 2 : got + qint64(indicator);
        value.resize(total + terminator);
    }
    value.resize(got);
    if (got <= kSmallValue)
        storeSmall(value.constData(), got);
    else
        storeBlob(std::move(value));
}

void TADODataSet::storeSmall(const char *data, qint64 length)
{
    if (m_chunks.empty() || m_chunks.back().capacity() - m_chunks.back().size() < length) {
        m_chunks.emplace_back();
        m_chunks.back().reserve(qMax<qsizetype>(kChunkSize, length));
    }
    QByteArray &chunk = m_chunks.back();
    m_cells.push_back({quint32(m_chunks.size() - 1), quint32(chunk.size()), length});
    chunk.append(data, length);
    m_payload += length;
}

void TADODataSet::storeBlob(QByteArray value)
{
    m_cells.push_back({kBlob, quint32(m_blobs.size()), value.size()});
    m_payload += value.size();
    m_blobs.push_back(std::move(value));
}

int TADODataSet::fieldIndex(const QString &name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QByteArrayView TADODataSet::raw(qsizetype row, int column) const
{
    const Cell &c = cell(row, column);
    if (c.length <= 0)
        return {};
    if (c.store == kBlob)
        return QByteArrayView(m_blobs[c.pos]);
    return QByteArrayView(m_chunks[c.store].constData() + c.pos, c.length);
}

QByteArray TADODataSet::bytes(qsizetype row, int column) const
{
    const Cell &c = cell(row, column);
    if (c.length < 0)
        return {};
    if (c.store == kBlob)
        return m_blobs[c.pos];
    return raw(row, column).toByteArray();
}

QString TADODataSet::text(qsizetype row, int column) const
{
    return QString::fromUtf8(raw(row, column));
}

QVariant TADODataSet::value(qsizetype row, int column) const
{
    if (isNull(row, column))
        return {};
    const TField &f = field(column);
    const QByteArrayView v = raw(row, column);
    bool ok = false;
    switch (f.kind) {
    case TFieldKind::Integer:
        if (f.isUnsigned) {
            const qulonglong u = v.toULongLong(&ok);
            if (ok)
                return u;
        } else {
            const qlonglong i = v.toLongLong(&ok);
            if (ok)
                return i;
        }
        break;
    case TFieldKind::Float: {
        const double d = v.toDouble(&ok);
        if (ok)
            return d;
        break;
    }
    case TFieldKind::Boolean:
        if (v.size() == 1 && (v[0] == '0' || v[0] == '1'))
            return v[0] == '1';
        break;
    case TFieldKind::Date: {
        const QDate d = QDate::fromString(QString::fromLatin1(v), Qt::ISODate);
        if (d.isValid())
            return d;
        break;
    }
    case TFieldKind::Time: {
        const QTime t = QTime::fromString(QString::fromLatin1(v), Qt::ISODateWithMs);
        if (t.isValid())
            return t;
        break;
    }
    case TFieldKind::DateTime: {
        const QDateTime dt = QDateTime::fromString(QString::fromLatin1(v), Qt::ISODateWithMs);
        if (dt.isValid())
            return dt;
        break;
    }
    case TFieldKind::Binary:
        return bytes(row, column);
    case TFieldKind::Decimal:
    case TFieldKind::Text:
    case TFieldKind::Other:
        break;
    }
    // Kept as the server's text where it has no value of the type (a zero date, a time past
    // 24 hours): never a wrong value.
    return text(row, column);
}
