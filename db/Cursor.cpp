/*
 * Runs one ODBC statement on a connection and hands its results out. SQL goes either straight to
 * execute, or through prepare, bind and the execute without arguments, which can be repeated with
 * new values. After that the columns are described, rows are fetched, and values arrive in bound
 * buffers or are read singly from the current row. The driver keeps the addresses of parameter and
 * column buffers, so these must stay in place while it may use them. Closing ends the result but
 * keeps the statement handle for another run.
 */
#include "db/Cursor.h"

#include <cstring>

#include "db/Arena.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"

namespace {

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
    // Dates and times have both ODBC 2 and ODBC 3 type codes, so either form is accepted.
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

qsizetype terminatorOf(SQLSMALLINT cType)
{
    // Bytes that SQLGetData spends on a terminator after every part of character data; binary data
    // has none. Lengths it reports leave the terminator out.
    return cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
}

} // namespace

Cursor::Cursor(TADOConnection &connection)
    : m_connection(connection)
{
    m_connection.open();
    if (!odbc::succeeded(SQLAllocHandle(SQL_HANDLE_STMT, m_connection.handle(), &m_stmt))) {
        m_stmt = SQL_NULL_HSTMT;
        m_connection.fail(SQL_HANDLE_DBC, m_connection.handle(), "SQLAllocHandle");
    }
    // Zero means no limit in ODBC and is the default, so it need not be set. The number itself
    // travels in the pointer argument.
    if (m_connection.commandTimeout() > 0)
        SQLSetStmtAttrW(m_stmt, SQL_ATTR_QUERY_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_connection.commandTimeout())), 0);
}

Cursor::~Cursor()
{
    if (m_stmt != SQL_NULL_HSTMT) {
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    }
}

void Cursor::fail(const char *what) const
{
    m_connection.fail(SQL_HANDLE_STMT, m_stmt, what);
}

void Cursor::bind(const QList<QVariant> &values)
{
    SQLFreeStmt(m_stmt, SQL_RESET_PARAMS);
    // SQLBindParameter stores the addresses of buffers and indicators, and the driver reads them
    // at execution. Both vectors therefore get their full size before the loop and must not change
    // until the statement has run.
    m_parameterBuffers.assign(size_t(values.size()), QByteArray());
    m_parameterIndicators.assign(size_t(values.size()), 0);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &v = values[i];
        QByteArray &buffer = m_parameterBuffers[size_t(i)];
        SQLLEN &indicator = m_parameterIndicators[size_t(i)];
        SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR;
        SQLULEN columnSize = 1;
        const int type = v.typeId();
        // Tested before the types, because a null variant can still carry one.
        if (v.isNull()) {
            cType = SQL_C_CHAR;
            sqlType = SQL_VARCHAR;
            buffer = QByteArray(1, '\0');
            indicator = SQL_NULL_DATA;
        } else if (type == QMetaType::LongLong || type == QMetaType::ULongLong || type == QMetaType::Int) {
            const bool isUnsigned = type == QMetaType::ULongLong;
            cType = isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
            sqlType = SQL_BIGINT;
            // Twenty characters hold the longest values of both kinds: 18446744073709551615 and
            // -9223372036854775808.
            columnSize = 20;
            buffer.resize(sizeof(qint64));
            if (isUnsigned) {
                const qulonglong u = v.toULongLong();
                std::memcpy(buffer.data(), &u, sizeof u);
            } else {
                const qlonglong n = v.toLongLong();
                std::memcpy(buffer.data(), &n, sizeof n);
            }
            indicator = 0;
        } else if (type == QMetaType::QByteArray) {
            cType = SQL_C_BINARY;
            sqlType = SQL_VARBINARY;
            buffer = v.toByteArray();
            // Ends any sharing with the variant's bytes, so the address bound below belongs to
            // this buffer alone.
            buffer.detach();
            columnSize = SQLULEN(qMax<qsizetype>(1, buffer.size()));
            indicator = SQLLEN(buffer.size());
        } else {
            // Other types, doubles and dates among them, travel as UTF-16 text. The column size
            // counts UTF-16 units and the indicator bytes: "abc" gives 3 and 6, in a buffer of 8
            // with its terminator.
            const QString text = v.toString();
            buffer = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
            buffer.append(2, '\0');
            columnSize = SQLULEN(qMax<qsizetype>(1, text.size()));
            indicator = SQLLEN(text.size() * 2);
        }
        if (!odbc::succeeded(SQLBindParameter(m_stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, cType, sqlType, columnSize, 0,
                                              buffer.data(), SQLLEN(buffer.size()), &indicator)))
            fail("SQLBindParameter");
    }
}

void Cursor::execute(const QString &sql)
{
    // A cancel that came before the statement: KILL QUERY found nothing to stop.
    if (m_connection.cancelRequested())
        throw EDatabaseError(QStringLiteral("The query was cancelled"));
    const SQLRETURN ret = SQLExecDirectW(m_stmt, const_cast<SQLWCHAR *>(odbc::wide(sql)), SQL_NTS);
    // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that touched no row, which is no
    // error.
    if (!odbc::succeeded(ret) && ret != SQL_NO_DATA)
        fail("SQLExecDirect");
}

void Cursor::prepare(const QString &sql)
{
    if (!odbc::succeeded(SQLPrepareW(m_stmt, const_cast<SQLWCHAR *>(odbc::wide(sql)), SQL_NTS)))
        fail("SQLPrepare");
}

void Cursor::execute()
{
    const SQLRETURN ret = SQLExecute(m_stmt);
    if (!odbc::succeeded(ret) && ret != SQL_NO_DATA)
        fail("SQLExecute");
}

std::vector<TField> Cursor::describe()
{
    SQLSMALLINT count = 0;
    if (!odbc::succeeded(SQLNumResultCols(m_stmt, &count)))
        fail("SQLNumResultCols");
    // A statement without a result set has a count of 0 and gives an empty list.
    std::vector<TField> fields(static_cast<size_t>(count));
    for (SQLSMALLINT c = 0; c < count; ++c) {
        TField &f = fields[size_t(c)];
        SQLWCHAR name[512] = {};
        SQLSMALLINT nameLength = 0, nullable = SQL_NULLABLE_UNKNOWN;
        if (!odbc::succeeded(SQLDescribeColW(m_stmt, SQLUSMALLINT(c + 1), name, SQLSMALLINT(std::size(name)), &nameLength,
                                             &f.sqlType, &f.size, &f.decimals, &nullable)))
            fail("SQLDescribeCol");
        // The driver reports a name's full length even when it cut the name to fit, so the length
        // is capped at the 511 units the buffer can hold.
        f.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name),
                                    qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
        f.nullable = nullable != SQL_NO_NULLS;
        SQLLEN isUnsigned = SQL_FALSE;
        SQLColAttributeW(m_stmt, SQLUSMALLINT(c + 1), SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
        f.kind = kindOf(f.sqlType);
        // ODBC also answers SQL_TRUE for columns that are not numeric, hence the test of the kind.
        f.isUnsigned = isUnsigned == SQL_TRUE && f.kind == TFieldKind::Integer;
    }
    return fields;
}

SQLLEN Cursor::attribute(int column, SQLUSMALLINT field)
{
    // Stays 0 if the driver gives no answer. Columns count from 0 here and from 1 in ODBC.
    SQLLEN value = 0;
    SQLColAttributeW(m_stmt, SQLUSMALLINT(column + 1), field, nullptr, 0, nullptr, &value);
    return value;
}

void Cursor::bindColumn(int column, SQLSMALLINT cType, void *buffer, SQLLEN width, SQLLEN *indicators)
{
    // Set before the call, so that close also unbinds after a failed attempt. Later fetches write
    // into the buffer and indicators, which must live until then.
    m_bound = true;
    if (!odbc::succeeded(SQLBindCol(m_stmt, SQLUSMALLINT(column + 1), cType, buffer, width, indicators)))
        fail("SQLBindCol");
}

void Cursor::fetchInBlocks(SQLULEN rows, SQLULEN *fetched, SQLUSMALLINT *status)
{
    if (!odbc::succeeded(SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)))
        fail("SQLSetStmtAttr");
    // From here each fetch brings up to `rows` rows and writes their count and status through the
    // two pointers, so both must stay valid until close.
    m_blocks = true;
    SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0);
    SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
}

bool Cursor::fetch()
{
    const SQLRETURN ret = SQLFetch(m_stmt);
    if (ret == SQL_NO_DATA)
        return false;
    if (!odbc::succeeded(ret))
        fail("SQLFetch");
    return true;
}

void Cursor::close()
{
    SQLFreeStmt(m_stmt, SQL_CLOSE);
    // Unbinding keeps a later fetch from writing into buffers that belonged to this run.
    if (m_bound)
        SQLFreeStmt(m_stmt, SQL_UNBIND);
    m_bound = false;
    if (m_blocks) {
        // The buffers the driver was told of may be gone by the next run.
        SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
        SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        m_blocks = false;
    }
}

// Unsigned values share the same 64 bits: 18446744073709551615 comes back as -1, and the caller
// must cast it to unsigned. NULL gives nullopt.
std::optional<qint64> Cursor::integer(int column, bool isUnsigned)
{
    qint64 value = 0;
    SQLLEN indicator = 0;
    if (!odbc::succeeded(SQLGetData(m_stmt, SQLUSMALLINT(column + 1), isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT, &value, 0,
                                    &indicator)))
        fail("SQLGetData");
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    return value;
}

// Reads a value in parts into memory that `place` supplies and returns its length in bytes without
// terminator, or nullopt for NULL. Successive SQLGetData calls on one column continue where the
// last stopped.
std::optional<qsizetype> Cursor::readLong(int column, SQLSMALLINT cType, qsizetype firstPart, Place &place)
{
    const SQLUSMALLINT col = SQLUSMALLINT(column + 1);
    const qsizetype terminator = terminatorOf(cType);
    auto [first, room] = place.at(0, terminator + 1, firstPart + terminator);
    SQLLEN indicator = 0;
    SQLRETURN ret = SQLGetData(m_stmt, col, cType, first, SQLLEN(room), &indicator);
    if (ret == SQL_NO_DATA)
        return 0;
    if (!odbc::succeeded(ret))
        fail("SQLGetData");
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    // What fits beside the terminator. A wide value of 100000 bytes with room for 65538 leaves
    // 65536 here; the loop then asks for 34464 + 2 more.
    qsizetype got = room - terminator;
    if (indicator != SQL_NO_TOTAL && indicator <= got)
        return qsizetype(indicator);

    // Longer than the first part: the driver told the whole length, so the rest goes straight
    // after it in one call.
    qsizetype total = indicator == SQL_NO_TOTAL ? 2 * got : qsizetype(indicator);
    for (;;) {
        const qsizetype want = total - got + terminator;
        // The place may move the value as it grows, so its start is taken afresh each time and the
        // offset added.
        char *const valueStart = place.at(got, want, want).first;
        ret = SQLGetData(m_stmt, col, cType, valueStart + got, SQLLEN(want), &indicator);
        if (ret == SQL_NO_DATA)
            break;
        if (!odbc::succeeded(ret))
            fail("SQLGetData");
        const qsizetype rest = want - terminator;
        if (indicator != SQL_NO_TOTAL && indicator <= rest) {
            // The indicator now counts what was left before this call, so it is added: 65536 +
            // 34464 = 100000.
            got += indicator;
            break;
        }
        // With no length known, the total doubles: 128 KB after a first part of 64 KB, then 256
        // KB.
        got += rest;
        // Only a driver that cannot tell the length gets here: grow and go on.
        total = indicator == SQL_NO_TOTAL ? total * 2 : got + qsizetype(indicator);
    }
    return got;
}

std::optional<QByteArray> Cursor::bytes(int column, SQLSMALLINT cType, QByteArray &scratch)
{
    // The first part of a value read at once; a longer one gets a block of its exact size.
    constexpr qsizetype kFirstPart = 64 * 1024;
    // Puts the first part in the caller's scratch, which is reused from value to value, and moves
    // to a block of its own once a value proves longer.
    struct ToBlock : Place
    {
        QByteArray &scratch;
        QByteArray value;
        bool moved = false;
        explicit ToBlock(QByteArray &s)
            : scratch(s)
        {
        }
        std::pair<char *, qsizetype> at(qsizetype got, qsizetype least, qsizetype most) override
        {
            if (got == 0) {
                if (scratch.size() < most)
                    scratch = QByteArray(most, Qt::Uninitialized);
                return {scratch.data(), most};
            }
            if (!moved) {
                value = arena::make(got + least);
                // The first part already read must come along, since the driver will not deliver
                // it again.
                std::memcpy(value.data(), scratch.constData(), size_t(got));
                moved = true;
            } else if (value.size() < got + least) {
                value.resize(got + least);
            }
            return {value.data(), least};
        }
    } block(scratch);
    const std::optional<qsizetype> length = readLong(column, cType, kFirstPart, block);
    if (!length)
        return std::nullopt;
    // A short value is copied out at its exact size, because the next read overwrites the scratch.
    if (!block.moved)
        return QByteArray(scratch.constData(), *length);
    // Cuts off the room kept for the terminator and any space left unfilled.
    block.value.truncate(*length);
    return std::move(block.value);
}
