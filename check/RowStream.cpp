#include "check/RowStream.h"

#include <cstring>
#include <utility>


#include "db/Cursor.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "db/KeyRanges.h"
#include "exec/Executor.h"

namespace {

// Keys a page of the key query holds: few at first, so that the first ranges can be read while
// the server still counts the rest; then up to a few megabytes in the driver.
constexpr int kFirstKeyPage = 256;
constexpr int kKeyPage = 20000;
// Rows a range holds at most, whatever their bytes.
constexpr qint64 kMostRangeRows = 50000;
// What a row costs besides its values, in the driver and in the check.
constexpr qint64 kRowOverhead = 64;
// Rows a range picked by its rows' own keys holds at most, so that its statement stays short.
constexpr qint64 kMostKeyedRows = 10000;
// The column the list gains where its rows are picked by their own key.
const QString kRowKeyName = QStringLiteral("orvane row key");

using keys::quotedName;

bool longType(SQLSMALLINT type)
{
    return type == SQL_LONGVARBINARY || type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR;
}

// Runs `sql` with `params` on a cursor of its own.
std::unique_ptr<Cursor> run(TADOConnection &connection, const QString &sql, const QList<QVariant> &params)
{
    auto cursor = std::make_unique<Cursor>(connection);
    cursor->prepare(sql);
    cursor->bind(params);
    cursor->execute();
    return cursor;
}

} // namespace

RowStream::RowStream(std::shared_ptr<TADOConnection> connection, std::shared_ptr<TADOConnection> keyConnection,
                     QString query, bool patientList, Limits limits)
    : m_connection(std::move(connection))
    , m_keyConnection(std::move(keyConnection))
    , m_query(std::move(query))
    , m_patient(patientList)
    , m_limits(limits)
{
}

RowStream::~RowStream()
{
    // The key query's statement in progress ends by itself: cancelling a statement from
    // another thread races with the driver's own handling of it.
    m_quit = true;
    m_planJob.waitForFinished();
}

void RowStream::describe()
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
    if (m_key >= 0 && m_picture >= 0)
        useRowKey();
}

// Where no index of the list's table begins with the key, the list gains the table's primary
// (or unique) key as a column of its own, by which the ranges pick their rows.
void RowStream::useRowKey()
{
    const QString table = m_patient ? QStringLiteral("patient_image") : QStringLiteral("person_image");
    // Where the row's key goes into the list's own query: after its select list's first item.
    const QString from = m_patient ? QStringLiteral("  FROM patient_image") : QStringLiteral(" FROM person_image");
    const qsizetype at = m_query.indexOf(from);
    if (at < 0)
        return;
    const keys::TableShape shape = keys::shapeOf(m_connection, table);
    const keys::CutKey cut = keys::cutKeyFor(shape, m_fields[size_t(m_key)].name);
    if (shape.columns.empty() || cut.byOrder || cut.column.isEmpty())
        return;
    const QString prefix = m_patient ? QStringLiteral("pimg.") : QString();
    QString query = m_query;
    query.insert(at, QStringLiteral(",%1%2 AS %3").arg(prefix, quotedName(cut.column), quotedName(kRowKeyName)));
    TADODataSet probe;
    probe.setConnection(m_connection);
    probe.setCommandText(QStringLiteral("SELECT * FROM (%1) q LIMIT 0").arg(query));
    probe.open();
    const int rowKey = probe.fieldIndex(kRowKeyName);
    if (rowKey < 0 || probe.fieldCount() != int(m_fields.size()) + 1)
        return;
    m_query = query;
    m_fields.clear();
    for (int c = 0; c < probe.fieldCount(); ++c)
        m_fields.push_back(probe.field(c));
    m_rowKey = rowKey;
}

QString RowStream::keyName() const
{
    return m_key >= 0 ? m_fields[size_t(m_key)].name : QString();
}

QString RowStream::column(int index) const
{
    return QStringLiteral("q.") + quotedName(m_fields[size_t(index)].name);
}

QString RowStream::partCondition(QList<QVariant> &params) const
{
    if (m_limits.parts <= 1)
        return QStringLiteral("1=1");
    if (m_key < 0)
        return m_limits.part == 1 ? QStringLiteral("1=1") : QStringLiteral("1=0");
    // A NULL key hashes to NULL: such rows belong to the first part.
    params << qlonglong(m_limits.parts) << qlonglong(m_limits.part - 1);
    return QStringLiteral("COALESCE(CRC32(%1) % ?, 0) = ?").arg(column(m_key));
}

namespace {

// A key's value as the cursor reads it and binds it back: an integer as one (unsigned where
// the column is), text in UTF-16, binary as it is.
QVariant keyValue(Cursor &cursor, int column, const TField &field, QByteArray &scratch)
{
    if (field.kind == TFieldKind::Integer) {
        const std::optional<qint64> v = cursor.integer(column, field.isUnsigned);
        if (!v)
            return {};
        return field.isUnsigned ? QVariant(qulonglong(*v)) : QVariant(qlonglong(*v));
    }
    const bool binary = field.kind == TFieldKind::Binary;
    const auto bytes = cursor.bytes(column, binary ? SQL_C_BINARY : SQL_C_WCHAR, scratch);
    if (!bytes)
        return {};
    if (binary)
        return *bytes;
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes->constData()), bytes->size() / 2);
}

qint64 integerAt(Cursor &cursor, int column)
{
    return cursor.integer(column).value_or(0);
}

} // namespace

void RowStream::startPlanning()
{
    {
        std::lock_guard lock(m_planMutex);
        m_ranges.clear();
        m_released = 0;
        m_plan = Plan();
        m_planError = nullptr;
        m_planning = true;
    }
    auto planning = [this] {
        std::exception_ptr error;
        try {
            planAll();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m_planMutex);
        m_planError = error;
        m_plan.done = true;
        m_planning = false;
        m_planChanged.notify_all();
    };
    // One connection cannot serve two statements at once: then the keys come first.
    if (m_keyConnection == m_connection)
        planning();
    else
        m_planJob = exec::run(exec::Lane::Network, planning);
}

RowStream::Plan RowStream::plan() const
{
    std::lock_guard lock(m_planMutex);
    return m_plan;
}

void RowStream::addRange(const Range &range)
{
    std::lock_guard lock(m_planMutex);
    m_ranges.push_back(range);
    m_plan.ranges = int(m_ranges.size());
    m_planChanged.notify_all();
}

bool RowStream::waitForRange(int index, const std::atomic<bool> &stop)
{
    std::unique_lock lock(m_planMutex);
    m_planChanged.wait(lock, [&] { return stop.load() || index < int(m_ranges.size()) || m_plan.done; });
    // The ranges before are read: their rows' keys are needed no more.
    for (; m_released < index && m_released < int(m_ranges.size()); ++m_released)
        m_ranges[size_t(m_released)].rowKeys = QList<QVariant>();
    if (index < int(m_ranges.size()))
        return !stop.load();
    if (m_planError)
        std::rethrow_exception(m_planError);
    return false;
}

void RowStream::wake()
{
    // Under the lock, so that a waiter between its test and its wait cannot miss it.
    std::lock_guard lock(m_planMutex);
    m_planChanged.notify_all();
}

void RowStream::planAll()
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
    QString rowBytes = QStringLiteral("IF(%1 > ?, 0, %1) + %2").arg(length).arg(kRowOverhead);
    for (int c : {m_key, m_name})
        if (c >= 0 && c != m_picture)
            rowBytes += QStringLiteral(" + COALESCE(OCTET_LENGTH(%1), 0)").arg(column(c));
    auto totals = [&](QList<QVariant> &params) {
        params << qlonglong(m_limits.largestPicture);
        return QStringLiteral("COUNT(*), SUM(%1), MAX(%2)").arg(rowBytes, length);
    };

    if (m_key < 0) {
        // Nothing to read it by in pieces: one range, the whole list.
        QList<QVariant> params;
        const QString sums = totals(params);
        const QString sql = QStringLiteral("SELECT %1 FROM (%2) q WHERE %3").arg(sums, m_query, partCondition(params));
        auto cursor = run(connection, sql, params);
        Range whole;
        if (cursor->fetch()) {
            whole.rows = integerAt(*cursor, 0);
            whole.bytes = integerAt(*cursor, 1);
            whole.hasTooLarge = integerAt(*cursor, 2) > m_limits.largestPicture;
        }
        cursor.reset();
        whole.hasLower = false;
        progress(whole.rows, whole.bytes);
        addRange(whole);
        return;
    }
    if (m_rowKey >= 0) {
        planByRowKeys(rowBytes, length);
        return;
    }

    const QString key = column(m_key);
    const TField &keyField = m_fields[size_t(m_key)];
    std::optional<QVariant> last;
    std::optional<QVariant> closedUpper;
    std::optional<Range> open;
    auto close = [&] {
        if (!open)
            return;
        closedUpper = open->upper;
        progress(plannedRows, plannedBytes);
        addRange(*open);
        open.reset();
    };
    QByteArray scratch;
    keys::RangeCutter cutter(m_limits.rangeBytes, keys::RangeCutter::Rule::Within, kMostRangeRows);
    for (int page = kFirstKeyPage;; page = qMin(page * 2, kKeyPage)) {
        if (stop.load())
            return;
        QList<QVariant> params;
        const QString sums = totals(params);
        QString where;
        if (last) {
            params << *last;
            where = key + QStringLiteral(" > ? AND ");
        }
        where += partCondition(params);
        const QString sql = QStringLiteral("SELECT %1, %2 FROM (%3) q WHERE %4 GROUP BY %1 ORDER BY %1 LIMIT %5")
                                .arg(key, sums, m_query, where)
                                .arg(page);
        auto cursor = run(connection, sql, params);
        int keys = 0;
        while (cursor->fetch()) {
            ++keys;
            const QVariant k = keyValue(*cursor, 0, keyField, scratch);
            const qint64 rows = integerAt(*cursor, 1), bytes = integerAt(*cursor, 2);
            const bool tooLarge = integerAt(*cursor, 3) > m_limits.largestPicture;
            plannedRows += rows;
            plannedBytes += bytes;
            if (k.isNull()) {
                Range nulls;
                nulls.nullKey = true;
                nulls.rows = rows;
                nulls.bytes = bytes;
                nulls.hasTooLarge = tooLarge;
                addRange(nulls);
                continue;
            }
            last = k;
            if (cutter.add(rows, bytes))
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
        cursor.reset();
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
    if (open) {
        open->upper = QVariant(); // no upper bound
        addRange(*open);
    }
    progress(plannedRows, plannedBytes);
}

// Every row once, in the list's order, with its own key: one statement, so that the server
// passes over the table once. The server numbers the keys as it orders them (keys its
// collation counts as equal share a number), and a range ends only where the number changes,
// so that every range holds whole keys, as the history expects.
void RowStream::planByRowKeys(const QString &rowBytes, const QString &length)
{
    TADOConnection &connection = *m_keyConnection;
    const std::atomic<bool> &stop = m_quit;
    const QString key = column(m_key);
    QList<QVariant> params;
    params << qlonglong(m_limits.largestPicture);
    const QString where = partCondition(params);
    const QString sql = QStringLiteral("SELECT DENSE_RANK() OVER (ORDER BY %1), %1 IS NULL, %2, %3, %4 FROM (%5) q "
                                       "WHERE %6 ORDER BY 1, 3")
                            .arg(key, column(m_rowKey), rowBytes, length, m_query, where);
    auto cursor = run(connection, sql, params);
    const TField &rowKeyField = m_fields[size_t(m_rowKey)];
    QByteArray scratch;
    qint64 plannedRows = 0, plannedBytes = 0;
    std::optional<Range> open;
    keys::RangeCutter cutter(m_limits.rangeBytes, keys::RangeCutter::Rule::Within, kMostKeyedRows);
    // The rows of the key being read, which go into a range together.
    Range group;
    qint64 groupRank = -1;
    auto publish = [&](Range &range) {
        {
            std::lock_guard lock(m_planMutex);
            m_plan.rows = plannedRows;
            m_plan.bytes = plannedBytes;
        }
        addRange(range);
    };
    auto endGroup = [&] {
        if (groupRank < 0)
            return;
        if (group.nullKey) {
            publish(group);
        } else {
            if (cutter.add(group.rows, group.bytes) && open) {
                publish(*open);
                open.reset();
            }
            if (!open)
                open = Range();
            open->rowKeys += group.rowKeys;
            open->rows += group.rows;
            open->bytes += group.bytes;
            open->hasTooLarge = open->hasTooLarge || group.hasTooLarge;
        }
        group = Range();
        groupRank = -1;
    };
    while (!stop.load() && cursor->fetch()) {
        const qint64 rank = integerAt(*cursor, 0);
        const bool nullKey = integerAt(*cursor, 1) != 0;
        if (rank != groupRank) {
            endGroup();
            groupRank = rank;
            group.nullKey = nullKey;
        }
        const qint64 bytes = integerAt(*cursor, 3);
        group.rowKeys << keyValue(*cursor, 2, rowKeyField, scratch);
        ++group.rows;
        group.bytes += bytes;
        group.hasTooLarge = group.hasTooLarge || integerAt(*cursor, 4) > m_limits.largestPicture;
        ++plannedRows;
        plannedBytes += bytes;
    }
    if (stop.load())
        return;
    endGroup();
    if (open)
        publish(*open);
    std::lock_guard lock(m_planMutex);
    m_plan.rows = plannedRows;
    m_plan.bytes = plannedBytes;
}

RowStream::Range RowStream::rangeAt(int index) const
{
    std::lock_guard lock(m_planMutex);
    return m_ranges[size_t(index)];
}

QStringList RowStream::conditions(const Range &range, QList<QVariant> &params) const
{
    QStringList where;
    if (m_rowKey >= 0) {
        // A range that lists its rows: those rows, whatever their key is now.
        const QString marks = QStringList(range.rowKeys.size(), QStringLiteral("?")).join(QLatin1String(", "));
        where << (range.rowKeys.isEmpty() ? QStringLiteral("1=0") : QStringLiteral("%1 IN (%2)").arg(column(m_rowKey), marks));
        params << range.rowKeys;
    } else if (m_key >= 0) {
        const QString key = column(m_key);
        if (range.nullKey) {
            where << key + QStringLiteral(" IS NULL");
        } else {
            if (range.hasLower) {
                params << range.lower;
                where << key + QStringLiteral(" > ?");
            }
            if (!range.upper.isNull()) {
                params << range.upper;
                where << key + QStringLiteral(" <= ?");
            }
            if (where.isEmpty())
                where << key + QStringLiteral(" IS NOT NULL");
        }
    }
    where << partCondition(params);
    return where;
}

QString RowStream::selectList(Picture picture) const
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

void RowStream::read(int index, const std::atomic<bool> &stop, const std::function<void(SourceRow &&)> &onRow, bool digests)
{
    const Picture whole = digests ? Picture::WholeWithDigest : Picture::Whole;
    const Picture lengthOnly = digests ? Picture::LengthWithDigest : Picture::LengthOnly;
    const Range range = rangeAt(index);
    const QString picture = column(m_picture);

    QList<QVariant> params;
    QStringList where = conditions(range, params);
    if (range.hasTooLarge) {
        params << qlonglong(m_limits.largestPicture);
        where << QStringLiteral("(%1 IS NULL OR OCTET_LENGTH(%1) <= ?)").arg(picture);
    }
    readRows(where, params, whole, stop, onRow);
    if (!range.hasTooLarge || stop.load())
        return;
    params.clear();
    where = conditions(range, params);
    params << qlonglong(m_limits.largestPicture);
    where << QStringLiteral("OCTET_LENGTH(%1) > ?").arg(picture);
    readRows(where, params, lengthOnly, stop, onRow);
}

void RowStream::list(int index, const std::atomic<bool> &stop, const std::function<void(SourceRow &&)> &onRow)
{
    QList<QVariant> params;
    const QStringList where = conditions(rangeAt(index), params);
    readRows(where, params, Picture::LengthWithDigest, stop, onRow);
}

void RowStream::fetch(int index, const std::vector<QByteArray> *digests, const std::atomic<bool> &stop,
                      const std::function<void(SourceRow &&)> &onRow)
{
    const Range range = rangeAt(index);
    const QString picture = column(m_picture);
    // A statement's list of digests stays short; more of them take more statements.
    constexpr size_t kDigestsAtOnce = 500;
    for (size_t from = 0; !stop.load(); from += kDigestsAtOnce) {
        QList<QVariant> params;
        QStringList where = conditions(range, params);
        params << qlonglong(m_limits.largestPicture);
        where << QStringLiteral("OCTET_LENGTH(%1) BETWEEN 1 AND ?").arg(picture);
        if (digests) {
            if (from >= digests->size())
                return;
            QStringList marks;
            for (size_t i = from; i < qMin(digests->size(), from + kDigestsAtOnce); ++i) {
                params << (*digests)[i]; // the hex digits, byte for byte
                marks << QStringLiteral("?");
            }
            where << QStringLiteral("SHA1(%1) IN (%2)").arg(picture, marks.join(QLatin1String(", ")));
        }
        readRows(where, params, Picture::WholeWithDigest, stop, onRow);
        if (!digests)
            return;
    }
}

void RowStream::readRows(const QStringList &where, const QList<QVariant> &params, Picture picture,
                         const std::atomic<bool> &stop, const std::function<void(SourceRow &&)> &onRow)
{
    const QString order = m_key >= 0 ? QStringLiteral(" ORDER BY ") + column(m_key) : QString();
    const QString sql = QStringLiteral("SELECT %1 FROM (%2) q WHERE %3%4")
                            .arg(selectList(picture), m_query, where.join(QLatin1String(" AND ")), order);
    const bool lengthOnly = picture == Picture::LengthOnly || picture == Picture::LengthWithDigest;
    const bool withDigest = picture == Picture::WholeWithDigest || picture == Picture::LengthWithDigest;
    auto cursor = run(*m_connection, sql, params);
    QByteArray scratch;
    // Text in UTF-8, as the window's data sets read it: the driver converts nothing on the way.
    auto text = [&](int c, bool &isNull) {
        const auto bytes = cursor->bytes(c, SQL_C_CHAR, scratch);
        isNull = !bytes;
        return bytes ? QString::fromUtf8(*bytes) : QString();
    };
    auto number = [&](int c) -> std::optional<qlonglong> {
        bool isNull = false;
        const QString t = text(c, isNull);
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        return ok ? std::optional<qlonglong>(v) : std::nullopt;
    };
    while (!stop.load() && cursor->fetch()) {
        SourceRow row;
        if (m_key >= 0)
            row.key = text(0, row.keyNull);
        if (lengthOnly) {
            const std::optional<qint64> length = cursor->integer(1);
            row.pictureNull = !length;
            row.pictureTooLarge = length && *length > m_limits.largestPicture;
            row.pictureBytes = length.value_or(0);
        } else {
            auto bytes = cursor->bytes(1, SQL_C_BINARY, scratch);
            row.pictureNull = !bytes;
            if (bytes)
                row.picture = std::move(*bytes);
            row.pictureBytes = row.picture.size();
        }
        if (m_name >= 0) {
            bool isNull = false;
            row.imageName = text(2, isNull);
            row.hasImageName = !isNull;
        }
        if (m_width >= 0)
            row.storedWidth = number(3);
        if (m_height >= 0)
            row.storedHeight = number(4);
        if (withDigest) {
            bool isNull = false;
            row.digest = text(5, isNull).toLatin1();
        }
        onRow(std::move(row));
    }
}
