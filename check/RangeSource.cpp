/*
 * Reads the rows of a query in ranges of its key column, so that no single statement has to carry
 * the whole list. describe() finds the columns and the key, startPlanning() then cuts the keys
 * into ranges, and waitForRange() tells a reader when the range it wants is there for read(),
 * list() or fetch(). Planning may run on a pool thread with its own connection; the mutex guards
 * the ranges, the plan and its error. The column data is read by both sides without a lock, so
 * describe() must be over before planning starts and must not run during it.
 */
#include "check/RangeSource.h"

#include <cstring>
#include <utility>

#include <QThreadPool>

#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"

namespace {

// Keys a page of the key query holds: few at first, so that the first ranges can be read while
// the server still counts the rest; then up to a few megabytes in the driver.
constexpr int kFirstKeyPage = 256;
constexpr int kKeyPage = 20000;
// Rows a range holds at most, whatever their bytes.
constexpr qint64 kMostRangeRows = 50000;
// What a row costs besides its values, in the driver and in the check.
constexpr qint64 kRowOverhead = 64;
// The first part of a value read at once; a longer one gets a buffer of its exact size.
constexpr qsizetype kFirstPart = 64 * 1024;

// Puts a column name in backticks and doubles those inside it, so that a backtick in a name cannot
// end the quoting early.
QString quoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

bool longType(SQLSMALLINT type)
{
    return type == SQL_LONGVARBINARY || type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR;
}

} // namespace

// A statement handle released when it goes out of scope, unless taken.
struct RangeSource::Statement
{
    // The handle is swapped for the null handle before it is released or given away, so reset()
    // followed by the destructor frees it once.
    RangeSource *source;
    SQLHSTMT handle;
    ~Statement() { reset(); }
    void reset()
    {
        if (handle != SQL_NULL_HSTMT)
            source->release(std::exchange(handle, SQLHSTMT(SQL_NULL_HSTMT)));
    }
    SQLHSTMT take() { return std::exchange(handle, SQLHSTMT(SQL_NULL_HSTMT)); }
};

RangeSource::RangeSource(std::shared_ptr<TADOConnection> connection, std::shared_ptr<TADOConnection> keyConnection,
                         QString query, bool patientList, Limits limits)
    : m_connection(std::move(connection))
    , m_keyConnection(std::move(keyConnection))
    , m_query(std::move(query))
    , m_patient(patientList)
    , m_limits(limits)
{
}

RangeSource::~RangeSource()
{
    // The key query's page in progress ends by itself: cancelling a statement from another
    // thread races with the driver's own handling of it.
    m_quit = true;
    std::unique_lock lock(m_planMutex);
    m_planChanged.wait(lock, [this] { return !m_planning; });
}

// Runs the query with LIMIT 0, which gives the columns without reading a row. The indexes found
// here steer every later statement; a key of -1 means that the list cannot be cut and becomes one
// range.
void RangeSource::describe()
{
    TADODataSet probe;
    probe.setConnection(m_connection);
    probe.setCommandText(QStringLiteral("SELECT * FROM (%1) q LIMIT 0").arg(m_query));
    probe.open();
    m_fields.clear();
    for (int c = 0; c < probe.fieldCount(); ++c)
        m_fields.push_back(probe.field(c));
    m_picture = pictureColumnOf(probe);
    m_name = probe.fieldIndex(QStringLiteral("image_name"));
    m_width = probe.fieldIndex(QStringLiteral("width"));
    m_height = probe.fieldIndex(QStringLiteral("height"));
    // The patient list by hn, as it is ordered; the person list by its first column, unless
    // that is the picture or a long value that the server can only group by a prefix of.
    m_key = m_patient ? probe.fieldIndex(QStringLiteral("hn")) : 0;
    if (m_key >= 0 && (m_key == m_picture || m_key >= probe.fieldCount() || longType(m_fields[size_t(m_key)].sqlType)
                       || m_fields[size_t(m_key)].kind == TFieldKind::Other))
        m_key = -1;
}

QString RangeSource::keyName() const
{
    return m_key >= 0 ? m_fields[size_t(m_key)].name : QString();
}

QString RangeSource::column(int index) const
{
    return QStringLiteral("q.") + quoted(m_fields[size_t(index)].name);
}

// Spreads the rows over the parts by a hash of the key, so rows with the same key stay together.
// With 4 parts, part 2 takes the keys whose CRC32 leaves 1 when divided by 4. Without a key
// nothing can be divided: the first part takes all rows and the others take none. The two
// parameters are appended in the order of their question marks.
QString RangeSource::partCondition(std::vector<Param> &params) const
{
    if (m_limits.parts <= 1)
        return QStringLiteral("1=1");
    if (m_key < 0)
        return m_limits.part == 1 ? QStringLiteral("1=1") : QStringLiteral("1=0");
    // A NULL key hashes to NULL: such rows belong to the first part.
    Param n, k;
    n.integer = m_limits.parts;
    k.integer = m_limits.part - 1;
    params.push_back(n);
    params.push_back(k);
    return QStringLiteral("COALESCE(CRC32(%1) % ?, 0) = ?").arg(column(m_key));
}

RangeSource::Param RangeSource::keyParam(const KeyValue &value) const
{
    Param p;
    const TFieldKind kind = m_fields[size_t(m_key)].kind;
    if (kind == TFieldKind::Integer) {
        p.kind = Param::Integer;
        p.integer = value.integer;
    } else {
        p.kind = kind == TFieldKind::Binary ? Param::Binary : Param::Text;
        p.bytes = value.bytes;
    }
    return p;
}

// Prepares and runs one statement and hands its handle to the caller, who must release it. The
// parameters are bound by address, so the vector must not change between binding and execution.
// Their order must be that of the question marks in the text, counted from its start. The guard
// frees the handle when a step fails.
SQLHSTMT RangeSource::execute(TADOConnection &connection, const QString &sql, std::vector<Param> &params)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    connection.open();
    if (!odbc::succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt)))
        connection.fail(SQL_HANDLE_DBC, connection.handle(), "SQLAllocHandle");
    Statement guard{this, stmt};
    if (!odbc::succeeded(SQLPrepareW(stmt, const_cast<SQLWCHAR *>(odbc::wide(sql)), SQL_NTS)))
        fail(connection, stmt, "SQLPrepare");
    // An unsigned key above the signed 64-bit maximum is kept as the same 64 bits; bound as signed
    // it would reach the server as a negative number. The other integers bound here go the same
    // way, which changes nothing as long as they are not negative.
    const bool isUnsigned = m_key >= 0 && m_fields[size_t(m_key)].isUnsigned;
    for (size_t i = 0; i < params.size(); ++i) {
        Param &p = params[i];
        SQLRETURN ret;
        const auto number = SQLUSMALLINT(i + 1);
        if (p.kind == Param::Integer) {
            p.indicator = 0;
            ret = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT, SQL_BIGINT,
                                   0, 0, &p.integer, 0, &p.indicator);
        } else {
            p.indicator = SQLLEN(p.bytes.size());
            const bool text = p.kind == Param::Text;
            // The declared size is at least 1 even for an empty value, because a column size of
            // zero can be refused; the indicator still tells the true length, 0.
            ret = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, text ? SQL_C_WCHAR : SQL_C_BINARY,
                                   text ? SQL_WVARCHAR : SQL_VARBINARY, SQLULEN(qMax<qsizetype>(1, p.bytes.size())), 0,
                                   p.bytes.data(), p.indicator, &p.indicator);
        }
        if (!odbc::succeeded(ret))
            fail(connection, stmt, "SQLBindParameter");
    }
    const SQLRETURN ret = SQLExecute(stmt);
    if (!odbc::succeeded(ret) && ret != SQL_NO_DATA)
        fail(connection, stmt, "SQLExecute");
    return guard.take();
}

void RangeSource::release(SQLHSTMT stmt)
{
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// The code after each call goes straight on as if the step had worked, so it relies on this not
// returning.
void RangeSource::fail(TADOConnection &connection, SQLHSTMT stmt, const char *what)
{
    connection.fail(SQL_HANDLE_STMT, stmt, what);
}

// Reads one column of the current row, and keeps NULL (no value) apart from an empty value (an
// empty array). Most values fit into the scratch buffer and need one call. A binary value of
// 200000 bytes takes two: the first brings 65536 bytes and the full length, the second the other
// 134464 straight into place.
std::optional<QByteArray> RangeSource::fetchBytes(TADOConnection &connection, SQLHSTMT stmt, SQLUSMALLINT column,
                                                  SQLSMALLINT cType, QByteArray &scratch)
{
    const qsizetype terminator = cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
    if (scratch.size() != kFirstPart + terminator)
        scratch = QByteArray(kFirstPart + 2, Qt::Uninitialized);
    SQLLEN indicator = 0;
    SQLRETURN ret = SQLGetData(stmt, column, cType, scratch.data(), SQLLEN(kFirstPart + terminator), &indicator);
    if (ret == SQL_NO_DATA)
        return QByteArray("");
    if (!odbc::succeeded(ret))
        fail(connection, stmt, "SQLGetData");
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    if (indicator != SQL_NO_TOTAL && indicator <= kFirstPart)
        return QByteArray(scratch.constData(), indicator);
    // The driver told the whole length: the rest goes straight after the first part, in a
    // buffer of the exact size.
    qsizetype got = kFirstPart;
    // When the driver does not know the length, the buffer starts at twice the first part and
    // doubles as long as data keeps coming.
    qsizetype total = indicator == SQL_NO_TOTAL ? 2 * got : qsizetype(indicator);
    QByteArray value(total + terminator, Qt::Uninitialized);
    std::memcpy(value.data(), scratch.constData(), size_t(got));
    for (;;) {
        const qsizetype room = total - got;
        // The driver ends each piece of text with a terminator, so the buffer has room for one
        // beyond the data. The next piece starts at the end of the data and overwrites it, and the
        // truncation at the end drops the last one.
        ret = SQLGetData(stmt, column, cType, value.data() + got, SQLLEN(room + terminator), &indicator);
        if (ret == SQL_NO_DATA)
            break;
        if (!odbc::succeeded(ret))
            fail(connection, stmt, "SQLGetData");
        if (indicator != SQL_NO_TOTAL && indicator <= room) {
            got += indicator;
            break;
        }
        got += room;
        // Only a driver that cannot tell the length gets here.
        total = indicator == SQL_NO_TOTAL ? 2 * total : got + qsizetype(indicator);
        value.resize(total + terminator);
    }
    value.truncate(got);
    return value;
}

// Reads a key in the form in which keyParam and execute send it back: integers as 64 bits, binary
// as bytes, other kinds as UTF-16. A key that changed on the way would shift the bounds of the
// ranges.
RangeSource::KeyValue RangeSource::fetchKey(TADOConnection &connection, SQLHSTMT stmt, SQLUSMALLINT column)
{
    KeyValue k;
    const TFieldKind kind = m_fields[size_t(m_key)].kind;
    if (kind == TFieldKind::Integer) {
        SQLLEN indicator = 0;
        const bool isUnsigned = m_fields[size_t(m_key)].isUnsigned;
        if (!odbc::succeeded(SQLGetData(stmt, column, isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT, &k.integer, 0, &indicator)))
            fail(connection, stmt, "SQLGetData");
        k.null = indicator == SQL_NULL_DATA;
        return k;
    }
    QByteArray scratch;
    const auto bytes = fetchBytes(connection, stmt, column, kind == TFieldKind::Binary ? SQL_C_BINARY : SQL_C_WCHAR, scratch);
    k.null = !bytes;
    if (bytes)
        k.bytes = *bytes;
    return k;
}

// Clears the old plan and starts a new one. m_planning is set here and not by the task, so that a
// destructor running before the pool has started the task still waits for it. When both
// connections are the same one, the call returns only after planning has ended.
void RangeSource::startPlanning()
{
    {
        std::lock_guard lock(m_planMutex);
        m_ranges.clear();
        m_plan = Plan();
        m_planError = nullptr;
        m_planning = true;
    }
    auto planning = [this] {
        std::exception_ptr error;
        try {
            planAll();
        } catch (...) {
            // An exception must not leave the pool thread; it is kept for waitForRange to throw in
            // the reader's thread.
            error = std::current_exception();
        }
        std::lock_guard lock(m_planMutex);
        m_planError = error;
        m_plan.done = true;
        m_planning = false;
        // Notified with the lock still held: the destructor cannot come out of its wait, and
        // destroy the condition variable, before this call is over.
        m_planChanged.notify_all();
    };
    // One connection cannot serve two statements at once: then the keys come first.
    if (m_keyConnection == m_connection)
        planning();
    else
        QThreadPool::globalInstance()->start(planning);
}

RangeSource::Plan RangeSource::plan() const
{
    std::lock_guard lock(m_planMutex);
    return m_plan;
}

void RangeSource::addRange(const Range &range)
{
    std::lock_guard lock(m_planMutex);
    m_ranges.push_back(range);
    m_plan.ranges = int(m_ranges.size());
    m_planChanged.notify_all();
}

// Waits until the range is planned, and returns false when there is no such range or the reader is
// to stop. Ranges planned before an error are still handed out: if planning fails after three of
// them, indexes 0 to 2 return true and index 3 throws the error.
bool RangeSource::waitForRange(int index, const std::atomic<bool> &stop)
{
    std::unique_lock lock(m_planMutex);
    // Setting the stop flag does not notify the condition, so the wait wakes every 100 ms to look
    // at it.
    while (!stop.load() && index >= int(m_ranges.size()) && !m_plan.done)
        m_planChanged.wait_for(lock, std::chrono::milliseconds(100));
    if (index < int(m_ranges.size()))
        return !stop.load();
    if (m_planError)
        std::rethrow_exception(m_planError);
    return false;
}

// Asks the server for the rows and bytes of each key, in key order, and joins neighbouring keys
// into ranges up to the limits. Each range excludes its lower bound and includes its upper one,
// and starts where the one before ended, so a key that appears later between two known ones still
// falls into exactly one range. Without a picture column no range is made.
void RangeSource::planAll()
{
    if (m_picture < 0)
        return;
    TADOConnection &connection = *m_keyConnection;
    const std::atomic<bool> &stop = m_quit;
    auto progress = [this](qint64 rows, qint64 bytes) {
        std::lock_guard lock(m_planMutex);
        m_plan.rows = rows;
        m_plan.bytes = bytes;
    };
    qint64 plannedRows = 0, plannedBytes = 0;
    const QString picture = column(m_picture);
    const QString length = QStringLiteral("COALESCE(OCTET_LENGTH(%1), 0)").arg(picture);
    // A picture over the limit counts as 0 bytes, since read() fetches only its length. A row with
    // a 50000-byte picture, a 7-byte key and a 20-byte name costs 50091 bytes; with too large a
    // picture it costs 91.
    QString rowBytes = QStringLiteral("IF(%1 > ?, 0, %1) + %2").arg(length).arg(kRowOverhead);
    for (int c : {m_key, m_name})
        if (c >= 0 && c != m_picture)
            rowBytes += QStringLiteral(" + COALESCE(OCTET_LENGTH(%1), 0)").arg(column(c));
    auto totals = [&](std::vector<Param> &params) {
        Param largest;
        largest.integer = m_limits.largestPicture;
        params.push_back(largest);
        return QStringLiteral("COUNT(*), SUM(%1), MAX(%2)").arg(rowBytes, length);
    };
    auto readInt = [&](SQLHSTMT stmt, SQLUSMALLINT c) {
        qint64 v = 0;
        SQLLEN indicator = 0;
        if (!odbc::succeeded(SQLGetData(stmt, c, SQL_C_SBIGINT, &v, 0, &indicator)))
            fail(connection, stmt, "SQLGetData");
        // SUM and MAX over no rows give NULL, which counts as 0 here.
        return indicator == SQL_NULL_DATA ? 0 : v;
    };

    if (m_key < 0) {
        // Nothing to read it by in pieces: one range, the whole list.
        std::vector<Param> params;
        // totals() must run before partCondition(): its question mark stands in the select list,
        // ahead of those in the WHERE clause, and parameters are numbered by their place in the
        // text.
        const QString sums = totals(params);
        const QString sql = QStringLiteral("SELECT %1 FROM (%2) q WHERE %3").arg(sums, m_query, partCondition(params));
        Statement guard{this, execute(connection, sql, params)};
        const SQLHSTMT stmt = guard.handle;
        Range whole;
        if (odbc::succeeded(SQLFetch(stmt))) {
            whole.rows = readInt(stmt, 1);
            whole.bytes = readInt(stmt, 2);
            whole.hasTooLarge = readInt(stmt, 3) > m_limits.largestPicture;
        }
        guard.reset();
        whole.hasLower = false;
        progress(whole.rows, whole.bytes);
        addRange(whole);
        return;
    }

    const QString key = column(m_key);
    std::optional<KeyValue> last;
    std::optional<KeyValue> closedUpper;
    std::optional<Range> open;
    auto close = [&] {
        if (!open)
            return;
        // The end of this range becomes the open lower bound of the next.
        closedUpper = open->upper;
        progress(plannedRows, plannedBytes);
        addRange(*open);
        open.reset();
    };
    // Pages grow from 256 keys to 512, 1024 and so on up to 20000. Each starts after the last key
    // seen instead of using an offset, so keys added or removed meanwhile do not shift it. A page
    // with fewer keys than asked for is the last.
    for (int page = kFirstKeyPage;; page = qMin(page * 2, kKeyPage)) {
        if (stop.load())
            return;
        std::vector<Param> params;
        const QString sums = totals(params);
        QString where;
        if (last) {
            params.push_back(keyParam(*last));
            where = key + QStringLiteral(" > ? AND ");
        }
        where += partCondition(params);
        const QString sql = QStringLiteral("SELECT %1, %2 FROM (%3) q WHERE %4 GROUP BY %1 ORDER BY %1 LIMIT %5")
                                .arg(key, sums, m_query, where)
                                .arg(page);
        Statement guard{this, execute(connection, sql, params)};
        const SQLHSTMT stmt = guard.handle;
        int keys = 0;
        for (;;) {
            const SQLRETURN ret = SQLFetch(stmt);
            if (ret == SQL_NO_DATA)
                break;
            if (!odbc::succeeded(ret))
                fail(connection, stmt, "SQLFetch");
            ++keys;
            const KeyValue k = fetchKey(connection, stmt, 1);
            const qint64 rows = readInt(stmt, 2), bytes = readInt(stmt, 3);
            const bool tooLarge = readInt(stmt, 4) > m_limits.largestPicture;
            plannedRows += rows;
            plannedBytes += bytes;
            // Rows without a key get a range of their own, because no comparison with a bound can
            // find them. MySQL sorts NULL first, so the group comes on the first page, and the
            // "greater than" condition keeps it out of the later ones.
            if (k.null) {
                Range nulls;
                nulls.nullKey = true;
                nulls.rows = rows;
                nulls.bytes = bytes;
                nulls.hasTooLarge = tooLarge;
                addRange(nulls);
                continue;
            }
            last = k;
            // A key is never split. With a limit of 100 and 80 in the open range, a key of 30
            // closes it and starts the next; a key of 150 gets a range that exceeds the limit.
            if (open && (open->bytes + bytes > m_limits.rangeBytes || open->rows + rows > kMostRangeRows))
                close();
            if (!open) {
                open = Range();
                open->hasLower = closedUpper.has_value();
                if (closedUpper)
                    open->lower = *closedUpper;
            }
            open->upper = k;
            open->rows += rows;
            open->bytes += bytes;
            open->hasTooLarge = open->hasTooLarge || tooLarge;
        }
        guard.reset();
        progress(plannedRows, plannedBytes);
        if (keys < page)
            break;
    }
    if (!open && closedUpper) {
        // Rows added after the keys were read still come in the last range.
        open = Range();
        open->hasLower = true;
        open->lower = *closedUpper;
    }
    // The last range has no upper bound, so rows whose keys were added at the end after planning
    // are read too.
    if (open) {
        open->upper = KeyValue();
        open->upper.null = true; // no upper bound
        addRange(*open);
    }
    progress(plannedRows, plannedBytes);
}

// Returns a copy, because the planner may append to the vector meanwhile and move its elements.
// The index must be one for which waitForRange returned true.
RangeSource::Range RangeSource::rangeAt(int index) const
{
    std::lock_guard lock(m_planMutex);
    return m_ranges[size_t(index)];
}

// Builds the WHERE terms of a range and appends their parameters in the same order. Bounds 100 and
// 250 become "key > 100 AND key <= 250", followed by the condition of the part. Callers that add
// terms must put them, and their parameters, after these.
QStringList RangeSource::conditions(const Range &range, std::vector<Param> &params) const
{
    QStringList where;
    if (m_key >= 0) {
        const QString key = column(m_key);
        if (range.nullKey) {
            where << key + QStringLiteral(" IS NULL");
        } else {
            if (range.hasLower) {
                params.push_back(keyParam(range.lower));
                where << key + QStringLiteral(" > ?");
            }
            if (!range.upper.null) {
                params.push_back(keyParam(range.upper));
                where << key + QStringLiteral(" <= ?");
            }
            // A single range without bounds must still leave out the NULL keys, which have their
            // own range and would otherwise be read twice.
            if (where.isEmpty())
                where << key + QStringLiteral(" IS NOT NULL");
        }
    }
    where << partCondition(params);
    return where;
}

// Keeps the columns in fixed places: key, picture, name, width, height and, if wanted, the digest
// as the sixth. A missing column is filled with NULL, because readRows fetches by these numbers.
QString RangeSource::selectList(Picture picture) const
{
    const bool lengthOnly = picture == Picture::LengthOnly || picture == Picture::LengthWithDigest;
    QStringList columns;
    for (int c : {m_key, m_picture, m_name, m_width, m_height}) {
        if (c < 0)
            columns << QStringLiteral("NULL");
        else if (c == m_picture && lengthOnly)
            columns << QStringLiteral("OCTET_LENGTH(%1)").arg(column(c));
        else
            columns << column(c);
    }
    if (picture == Picture::WholeWithDigest || picture == Picture::LengthWithDigest)
        columns << QStringLiteral("SHA1(%1)").arg(column(m_picture));
    return columns.join(QLatin1String(", "));
}

// Reads a range in up to two statements: first the rows whose picture is within the limit or NULL,
// then those above it, with only the length. The second runs only if planning saw such a picture.
// The rows come in key order within each statement, so the large ones follow after all others.
void RangeSource::read(int index, const std::atomic<bool> &stop, const std::function<void(SourceRow &&)> &onRow, bool digests)
{
    const Picture whole = digests ? Picture::WholeWithDigest : Picture::Whole;
    const Picture lengthOnly = digests ? Picture::LengthWithDigest : Picture::LengthOnly;
    const Range range = rangeAt(index);
    const QString order = m_key >= 0 ? QStringLiteral(" ORDER BY ") + column(m_key) : QString();
    const QString picture = column(m_picture);

    std::vector<Param> params;
    QStringList where = conditions(range, params);
    if (range.hasTooLarge) {
        Param largest;
        largest.integer = m_limits.largestPicture;
        params.push_back(largest);
        where << QStringLiteral("(%1 IS NULL OR OCTET_LENGTH(%1) <= ?)").arg(picture);
    }
    readRows(QStringLiteral("SELECT %1 FROM (%2) q WHERE %3%4")
                 .arg(selectList(whole), m_query, where.join(QLatin1String(" AND ")), order),
             params, whole, stop, onRow);
    if (!range.hasTooLarge || stop.load())
        return;
    // The conditions are built anew, since the vector must hold the parameters of this statement
    // alone.
    params.clear();
    where = conditions(range, params);
    Param largest;
    largest.integer = m_limits.largestPicture;
    params.push_back(largest);
    where << QStringLiteral("OCTET_LENGTH(%1) > ?").arg(picture);
    readRows(QStringLiteral("SELECT %1 FROM (%2) q WHERE %3%4")
                 .arg(selectList(lengthOnly), m_query, where.join(QLatin1String(" AND ")), order),
             params, lengthOnly, stop, onRow);
}

// Gives each row of the range with the length and digest of its picture; the server computes both,
// so no picture is transferred.
void RangeSource::list(int index, const std::atomic<bool> &stop, const std::function<void(SourceRow &&)> &onRow)
{
    const Range range = rangeAt(index);
    const QString order = m_key >= 0 ? QStringLiteral(" ORDER BY ") + column(m_key) : QString();
    std::vector<Param> params;
    const QStringList where = conditions(range, params);
    readRows(QStringLiteral("SELECT %1 FROM (%2) q WHERE %3%4")
                 .arg(selectList(Picture::LengthWithDigest), m_query, where.join(QLatin1String(" AND ")), order),
             params, Picture::LengthWithDigest, stop, onRow);
}

// Reads whole pictures of a range: those with the given digests, or all of them when the pointer
// is null. NULL, empty and too large pictures are left out. 1200 digests take statements of 500,
// 500 and 200, and an empty list takes none. Key order holds only within one statement, and a
// digest repeated in two batches would deliver its rows twice.
void RangeSource::fetch(int index, const std::vector<QByteArray> *digests, const std::atomic<bool> &stop,
                        const std::function<void(SourceRow &&)> &onRow)
{
    const Range range = rangeAt(index);
    const QString order = m_key >= 0 ? QStringLiteral(" ORDER BY ") + column(m_key) : QString();
    const QString picture = column(m_picture);
    // A statement's list of digests stays short; more of them take more statements.
    constexpr size_t kDigestsAtOnce = 500;
    for (size_t from = 0; !stop.load(); from += kDigestsAtOnce) {
        std::vector<Param> params;
        QStringList where = conditions(range, params);
        Param largest;
        largest.integer = m_limits.largestPicture;
        params.push_back(largest);
        where << QStringLiteral("OCTET_LENGTH(%1) BETWEEN 1 AND ?").arg(picture);
        if (digests) {
            if (from >= digests->size())
                return;
            QStringList marks;
            for (size_t i = from; i < qMin(digests->size(), from + kDigestsAtOnce); ++i) {
                Param d;
                d.kind = Param::Binary; // the hex digits, byte for byte
                d.bytes = (*digests)[i];
                params.push_back(d);
                marks << QStringLiteral("?");
            }
            where << QStringLiteral("SHA1(%1) IN (%2)").arg(picture, marks.join(QLatin1String(", ")));
        }
        readRows(QStringLiteral("SELECT %1 FROM (%2) q WHERE %3%4")
                     .arg(selectList(Picture::WholeWithDigest), m_query, where.join(QLatin1String(" AND ")), order),
                 params, Picture::WholeWithDigest, stop, onRow);
        if (!digests)
            return;
    }
}

// Runs a statement made with selectList and hands over its rows one at a time. The picture
// argument must be the one given to selectList, as it decides how the second column is read and
// whether there is a sixth. The statement is still open while onRow runs, so onRow must not use
// the same connection. The stop flag is looked at between rows.
void RangeSource::readRows(const QString &sql, std::vector<Param> &params, Picture picture, const std::atomic<bool> &stop,
                           const std::function<void(SourceRow &&)> &onRow)
{
    const bool lengthOnly = picture == Picture::LengthOnly || picture == Picture::LengthWithDigest;
    const bool withDigest = picture == Picture::WholeWithDigest || picture == Picture::LengthWithDigest;
    TADOConnection &connection = *m_connection;
    Statement guard{this, execute(connection, sql, params)};
    const SQLHSTMT stmt = guard.handle;
    QByteArray scratch;
    // Text in UTF-8, as the window's data sets read it: the driver converts nothing on the way.
    auto text = [&](SQLUSMALLINT c, bool &isNull) {
        const auto bytes = fetchBytes(connection, stmt, c, SQL_C_CHAR, scratch);
        isNull = !bytes;
        return bytes ? QString::fromUtf8(*bytes) : QString();
    };
    // NULL, or text that is not a whole number, gives no value instead of 0.
    auto number = [&](SQLUSMALLINT c) -> std::optional<qlonglong> {
        bool isNull = false;
        const QString t = text(c, isNull);
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        return ok ? std::optional<qlonglong>(v) : std::nullopt;
    };
    {
        while (!stop.load()) {
            const SQLRETURN ret = SQLFetch(stmt);
            if (ret == SQL_NO_DATA)
                break;
            if (!odbc::succeeded(ret))
                fail(connection, stmt, "SQLFetch");
            // The columns are read from left to right, because ODBC drivers may refuse to go back
            // to an earlier one.
            SourceRow row;
            if (m_key >= 0)
                row.key = text(1, row.keyNull);
            if (lengthOnly) {
                qint64 length = 0;
                SQLLEN indicator = 0;
                if (!odbc::succeeded(SQLGetData(stmt, 2, SQL_C_SBIGINT, &length, 0, &indicator)))
                    fail(connection, stmt, "SQLGetData");
                row.pictureNull = indicator == SQL_NULL_DATA;
                row.pictureTooLarge = !row.pictureNull && length > m_limits.largestPicture;
                row.pictureBytes = row.pictureNull ? 0 : length;
            } else {
                auto bytes = fetchBytes(connection, stmt, 2, SQL_C_BINARY, scratch);
                row.pictureNull = !bytes;
                if (bytes)
                    row.picture = std::move(*bytes);
                row.pictureBytes = row.picture.size();
            }
            if (m_name >= 0) {
                bool isNull = false;
                row.imageName = text(3, isNull);
                row.hasImageName = !isNull;
            }
            if (m_width >= 0)
                row.storedWidth = number(4);
            if (m_height >= 0)
                row.storedHeight = number(5);
            if (withDigest) {
                bool isNull = false;
                row.digest = text(6, isNull).toLatin1();
            }
            onRow(std::move(row));
        }
    }
}
