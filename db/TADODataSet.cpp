#include "db/TADODataSet.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>


#include <QDate>
#include <QDateTime>
#include <QTime>

#include "db/Arena.h"
#include "db/Cursor.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"

namespace {

// A value longer than this is handed out by bytes() as a share of its arena, not as a copy.
constexpr qsizetype kSmallValue = 16 * 1024;
// Arenas double from the first size up to the largest.
constexpr qsizetype kFirstArena = 1024 * 1024;
constexpr qsizetype kLargestArena = 64 * 1024 * 1024;
// Columns whose values are at most this long are bound; longer ones are read with SQLGetData
// straight into their arena.
constexpr SQLLEN kBoundLimit = 4096;
// Bind buffers for one block of rows, when every column is bound.
constexpr qsizetype kBlockBytes = 1024 * 1024;
constexpr SQLULEN kMostBlockRows = 1024;
// The first SQLGetData of a long value asks for at most this much, so that a value that does
// not fit where it starts moves at most this much to a new arena.
constexpr qsizetype kFirstPart = 1024 * 1024;
constexpr qsizetype kProgressEvery = 1024;
// An indicator the driver did not set.
constexpr SQLLEN kUnset = -999;
// How far ahead of the writing the prefaulter keeps a large arena's pages, in steps of 2 MB.
constexpr qsizetype kFaultAhead = 4 * 1024 * 1024;
constexpr qsizetype kFaultStep = 2 * 1024 * 1024;


// Qt reads a fraction of a second to the millisecond by rounding, which makes
// "23:59:59.999999" the next second, or the next day; cut to milliseconds instead.
QString toMilliseconds(QByteArrayView v)
{
    QString text = QString::fromLatin1(v);
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && text.size() - dot > 4)
        text.truncate(dot + 4);
    return text;
}

} // namespace

TADODataSet::TADODataSet() = default;

TADODataSet::~TADODataSet()
{
    clear();
}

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

void TADODataSet::setParameters(QList<QVariant> values)
{
    if (m_active)
        throw EDatabaseError(QStringLiteral("Operation not allowed on an open data set"));
    m_parameters = std::move(values);
}

void TADODataSet::setLongestValue(qint64 bytes)
{
    m_longestValue = bytes;
}

void TADODataSet::setExpectedSize(qsizetype rows, qint64 bytes)
{
    m_expectedRows = rows;
    m_expectedBytes = bytes;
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

    // Block fetching relies on the driver's column sizes; should a value still come back cut,
    // the query runs again and is read one row at a time, which never cuts a value.
    for (const bool inBlocks : {true, false}) {
        Cursor cursor(*m_connection);
        clear();
        try {
            cursor.bind(m_parameters);
            cursor.execute(m_commandText);
            m_fields = cursor.describe();
            if (m_fields.empty())
                throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
            if (fetchAll(cursor, inBlocks))
                break;
        } catch (...) {
            clear();
            throw;
        }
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
    m_prefaulter.reset();
    m_spare = QByteArray();
    m_fields.clear();
    m_rowStarts = {};
    m_cellEnds = {};
    m_arenas = {};
    m_arenaUsed = 0;
    m_rows = 0;
    m_payload = 0;
}

void TADODataSet::append(TADODataSet &other)
{
    if (!other.m_active)
        throw EDatabaseError(QStringLiteral("Only an open data set can be appended"));
    if (!m_active) {
        clear();
        m_fields = other.m_fields;
        m_active = true;
    } else {
        bool same = m_fields.size() == other.m_fields.size();
        for (size_t c = 0; same && c < m_fields.size(); ++c)
            same = m_fields[c].name == other.m_fields[c].name && m_fields[c].kind == other.m_fields[c].kind;
        if (!same)
            throw EDatabaseError(QStringLiteral("The parts of a result have different columns"));
    }
    const quint32 base = quint32(m_arenas.size());
    // Room for the whole expected result at once, or growth by doubling: never a copy per part.
    const auto grow = [this](auto &v, size_t adding, size_t expected) {
        if (v.size() + adding > v.capacity())
            v.reserve(std::max({v.size() + adding, 2 * v.capacity(), expected}));
    };
    const size_t expectedRows = m_expectedRows > 0 ? size_t(m_expectedRows) : 0;
    grow(m_rowStarts, other.m_rowStarts.size(), expectedRows);
    grow(m_cellEnds, other.m_cellEnds.size(), expectedRows * m_fields.size());
    for (const RowStart &r : other.m_rowStarts)
        m_rowStarts.push_back({r.arena + base, r.offset});
    m_cellEnds.insert(m_cellEnds.end(), other.m_cellEnds.begin(), other.m_cellEnds.end());
    m_arenas.reserve(m_arenas.size() + other.m_arenas.size());
    for (QByteArray &a : other.m_arenas)
        m_arenas.push_back(std::move(a));
    if (!other.m_arenas.empty())
        m_arenaUsed = other.m_arenaUsed;
    m_rows += other.m_rows;
    m_payload += other.m_payload;
    other.close();
}

qint64 TADODataSet::storageBytes() const
{
    qint64 total = qint64(m_rowStarts.capacity() * sizeof(RowStart) + m_cellEnds.capacity() * sizeof(quint32));
    for (const QByteArray &a : m_arenas)
        total += a.capacity();
    return total;
}

void TADODataSet::merge(std::vector<std::unique_ptr<TADODataSet>> &parts, const std::vector<RowRef> &order,
                        int columns)
{
    if (parts.empty())
        throw EDatabaseError(QStringLiteral("No part of the result to merge"));
    for (const auto &part : parts)
        if (!part || !part->m_active || part->fieldCount() < columns)
            throw EDatabaseError(QStringLiteral("The parts of a result have different columns"));
    clear();
    m_fields.assign(parts.front()->m_fields.begin(), parts.front()->m_fields.begin() + columns);
    std::vector<quint32> base(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        base[p] = quint32(m_arenas.size());
        for (QByteArray &a : parts[p]->m_arenas)
            m_arenas.push_back(std::move(a));
        if (!parts[p]->m_arenas.empty())
            m_arenaUsed = parts[p]->m_arenaUsed;
    }
    m_rowStarts.reserve(order.size());
    m_cellEnds.reserve(order.size() * size_t(columns));
    for (const RowRef &ref : order) {
        const TADODataSet &part = *parts[ref.part];
        const RowStart &start = part.m_rowStarts[ref.row];
        m_rowStarts.push_back({start.arena + base[ref.part], start.offset});
        const quint32 *ends = part.m_cellEnds.data() + size_t(ref.row) * part.m_fields.size();
        m_cellEnds.insert(m_cellEnds.end(), ends, ends + columns);
    }
    m_rows = qsizetype(order.size());
    m_active = true;
    for (qsizetype r = 0; r < m_rows; ++r)
        for (int c = 0; c < columns; ++c)
            m_payload += qMax<qsizetype>(0, span(r, c).length);
    for (auto &part : parts)
        part->close();
}

void TADODataSet::fillNull(qsizetype row, int column, qsizetype length,
                           const std::function<void(char *to, qsizetype length)> &write)
{
    if (!m_active || row < 0 || row >= m_rows || column < 0 || column >= fieldCount() || length < 0)
        throw EDatabaseError(QStringLiteral("There is no such cell to fill"));
    if (!isNull(row, column))
        throw EDatabaseError(QStringLiteral("Only a NULL cell can be filled"));
    const size_t columns = m_fields.size();
    quint32 *ends = m_cellEnds.data() + size_t(row) * columns;
    const RowStart start = m_rowStarts[size_t(row)];
    const qsizetype rowBytes = qsizetype(ends[columns - 1] & ~kNullBit);
    const qsizetype before = column > 0 ? qsizetype(ends[column - 1] & ~kNullBit) : 0;
    // A long value carries the zero that ends its share (endCell).
    const qsizetype stored = length > kSmallValue ? length + 1 : length;
    if (rowBytes + stored >= qsizetype(kNullBit))
        throw EDatabaseError(QStringLiteral("A record of more than 2 GB cannot be held"));
    QByteArray block = arena::make(std::max<qsizetype>(1, rowBytes + stored));
    const char *old = m_arenas[start.arena].constData() + start.offset;
    std::memcpy(block.data(), old, size_t(before));
    write(block.data() + before, length);
    if (length > kSmallValue)
        block.data()[before + length] = '\0';
    std::memcpy(block.data() + before + stored, old + before, size_t(rowBytes - before));
    for (size_t c = size_t(column); c < columns; ++c)
        ends[c] += quint32(stored);
    ends[column] &= ~kNullBit;
    m_arenas.push_back(std::move(block));
    // The new block is full: nothing more is written after the row.
    m_arenaUsed = m_arenas.back().size();
    m_rowStarts[size_t(row)] = {quint32(m_arenas.size() - 1), 0};
    m_payload += length;
}

void TADODataSet::keepColumns(int columns)
{
    const size_t had = m_fields.size();
    if (columns < 0 || size_t(columns) >= had)
        return;
    const size_t kept = size_t(columns);
    for (qsizetype r = 0; r < m_rows; ++r) {
        for (size_t c = kept; c < had; ++c)
            m_payload -= qMax<qsizetype>(0, span(r, int(c)).length);
        // Rows are moved up in order, so a row's cells are read before anything overwrites them.
        std::memmove(m_cellEnds.data() + size_t(r) * kept, m_cellEnds.data() + size_t(r) * had, kept * sizeof(quint32));
    }
    m_cellEnds.resize(size_t(m_rows) * kept);
    m_fields.resize(kept);
}

// How one column is fetched: bound into a buffer of `width` bytes per row, or (width 0) read
// with SQLGetData into its arena.
struct TADODataSet::Column
{
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN width = 0;
    std::vector<char> buffer;
    std::vector<SQLLEN> indicators;
};

bool TADODataSet::fetchAll(Cursor &cursor, bool inBlocks)
{
    const int columnCount = fieldCount();
    std::vector<Column> columns(static_cast<size_t>(columnCount));
    SQLLEN rowWidth = 0;
    m_rowSlack = 0;
    bool allBound = true;
    for (int c = 0; c < columnCount; ++c) {
        const TField &f = m_fields[size_t(c)];
        Column &col = columns[size_t(c)];
        // A signed integer comes as a number, which saves the driver a printf for each value
        // (the text is written here instead, the same digits). Not an unsigned one: that may be
        // ZEROFILL (or a YEAR), whose text the server pads with zeros.
        col.cType = f.kind == TFieldKind::Binary                      ? SQL_C_BINARY
                    : f.kind == TFieldKind::Boolean                   ? SQL_C_BIT
                    : f.kind == TFieldKind::Integer && !f.isUnsigned ? SQL_C_SBIGINT
                                                                      : SQL_C_CHAR;
        const SQLLEN octets = cursor.attribute(c, SQL_DESC_OCTET_LENGTH);
        const SQLLEN display = cursor.attribute(c, SQL_DESC_DISPLAY_SIZE);
        SQLLEN width = 0;
        switch (f.kind) {
        case TFieldKind::Text:
            // Four bytes a character in UTF-8 at most, whatever the driver counts in.
            width = std::max<SQLLEN>(octets, SQLLEN(f.size) * 4) + 1;
            break;
        case TFieldKind::Binary:
            width = std::max<SQLLEN>(octets, SQLLEN(f.size));
            break;
        case TFieldKind::Boolean:
            width = 1;
            break;
        case TFieldKind::Integer:
            width = col.cType == SQL_C_SBIGINT ? SQLLEN(sizeof(qint64)) : std::max<SQLLEN>(64, display + 16);
            break;
        case TFieldKind::Other:
            break;
        default:
            // Numbers, dates and times as text: the display size, with room to spare.
            width = std::max<SQLLEN>(64, display + 16);
            break;
        }
        // A long column whose values are known to be short is bound too, so that the rows come
        // in blocks: a value that is longer after all makes the query run again row by row.
        if (inBlocks && f.size != 0 && (width <= 0 || width > kBoundLimit) && m_longestValue >= 0
            && (f.kind == TFieldKind::Text || f.kind == TFieldKind::Binary))
            width = f.kind == TFieldKind::Text ? 4 * SQLLEN(m_longestValue) + 1 : std::max<SQLLEN>(1, m_longestValue);
        if (width <= 0 || width > kBoundLimit || f.size == 0)
            width = 0;
        col.width = width;
        rowWidth += width;
        allBound = allBound && width > 0;
        m_rowSlack += (width > 0 ? width : kSmallValue + 2) + 1;
    }

    // A block of rows needs every column bound: this driver cannot position within a block for
    // SQLGetData. With a long column the rows come one at a time, the short columns still bound.
    const SQLULEN blockRows = inBlocks && allBound
        ? std::clamp<SQLULEN>(SQLULEN(kBlockBytes / std::max<SQLLEN>(rowWidth, 1)), 1, kMostBlockRows)
        : 1;
    // The bound buffers go with this call: the cursor lets go of them first.
    struct Unbind
    {
        Cursor &cursor;
        ~Unbind() { cursor.close(); }
    } unbind{cursor};
    for (int c = 0; c < columnCount; ++c) {
        Column &col = columns[size_t(c)];
        if (col.width == 0)
            continue;
        col.buffer.resize(size_t(col.width) * blockRows);
        col.indicators.resize(blockRows);
        cursor.bindColumn(c, col.cType, col.buffer.data(), col.width, col.indicators.data());
    }
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(blockRows, SQL_ROW_SUCCESS);
    if (blockRows > 1)
        cursor.fetchInBlocks(blockRows, &fetched, status.data());

    if (m_expectedRows > 0) {
        m_rowStarts.reserve(size_t(m_expectedRows));
        m_cellEnds.reserve(size_t(m_expectedRows) * size_t(columnCount));
    }

    for (;;) {
        // The driver leaves a bit column's indicator as it was when the value is not NULL.
        for (Column &col : columns)
            std::fill(col.indicators.begin(), col.indicators.end(), kUnset);
        if (!cursor.fetch())
            break;
        const SQLULEN rows = blockRows > 1 ? fetched : 1;
        for (SQLULEN r = 0; r < rows; ++r) {
            if (status[r] == SQL_ROW_ERROR)
                cursor.fail("SQLFetch");
            beginRow();
            for (int c = 0; c < columnCount; ++c) {
                const Column &col = columns[size_t(c)];
                if (col.width == 0) {
                    fetchLong(cursor, c, col.cType);
                    continue;
                }
                const SQLLEN indicator = col.indicators[r];
                if (indicator == SQL_NULL_DATA) {
                    endCell(0, true);
                    continue;
                }
                const char *value = col.buffer.data() + size_t(col.width) * r;
                if (col.cType == SQL_C_SBIGINT) {
                    qint64 number;
                    std::memcpy(&number, value, sizeof number);
                    char *to = room(24);
                    const qsizetype length = std::to_chars(to, to + 24, number).ptr - to;
                    endCell(length, false);
                    continue;
                }
                if (col.cType == SQL_C_BIT) {
                    // As text the driver hands over the raw bit byte; as a bit it gives 0 or 1.
                    *room(1) = *value ? '1' : '0';
                    endCell(1, false);
                    continue;
                }
                const SQLLEN fits = col.width - (col.cType == SQL_C_CHAR ? 1 : 0);
                if (indicator == SQL_NO_TOTAL || indicator > fits || indicator < 0) {
                    // Longer than the driver said: one row at a time can fetch it whole.
                    if (blockRows > 1)
                        return false;
                    fetchLong(cursor, c, col.cType);
                    continue;
                }
                std::memcpy(room(indicator), value, size_t(indicator));
                endCell(indicator, false);
            }
            ++m_rows;
            if (m_progress && m_rows % kProgressEvery == 0)
                m_progress(m_rows);
        }
    }
    releaseSlack();
    if (m_progress)
        m_progress(m_rows);
    return true;
}

void TADODataSet::fetchLong(Cursor &cursor, int column, SQLSMALLINT cType)
{
    // The value is read where it will stay: the first part into the room left in the arena,
    // the rest straight after it, in this arena or a new one of the right size. One byte more
    // than the driver is told of is kept for the zero that ends a large value (endCell).
    struct InArena : Cursor::Place
    {
        TADODataSet &ds;
        explicit InArena(TADODataSet &d)
            : ds(d)
        {
        }
        std::pair<char *, qsizetype> at(qsizetype got, qsizetype least, qsizetype most) override
        {
            if (got == 0) {
                // Room for any small value in one call.
                ds.room(kSmallValue + least);
                const qsizetype free = qMin(ds.m_arenas.back().size() - ds.m_arenaUsed, most + 1);
                return {ds.room(free), free - 1};
            }
            return {ds.room(got + least + 1, got), least};
        }
    } place(*this);
    const std::optional<qsizetype> length = cursor.readLong(column, cType, kFirstPart, place);
    if (!length)
        endCell(0, true);
    else
        endCell(*length, false);
}

void TADODataSet::beginRow()
{
    if (m_arenas.empty())
        room(0);
    m_rowStarts.push_back({quint32(m_arenas.size() - 1), quint32(m_arenaUsed)});
}

// Where the next `bytes` bytes of the current row's values go. When the last arena has no room
// left, a new one takes the row's values so far and the `pending` bytes of the value being
// written, so that a row never spans two arenas. A row that would move more than a first part
// of a long value, or that has the arena to itself, grows the arena instead: a huge value is
// then never copied, and no arena is left holding nothing but a row that moved on.
char *TADODataSet::room(qsizetype bytes, qsizetype pending)
{
    if (!m_arenas.empty() && m_arenas.back().size() - m_arenaUsed >= bytes) {
        if (m_prefaulter && m_arenaUsed + bytes + kFaultAhead > m_faultAskedTo)
            faultAhead();
        return m_arenas.back().data() + m_arenaUsed;
    }
    const bool inRow = m_rowStarts.size() > size_t(m_rows);
    const qsizetype rowBytes = inRow ? m_arenaUsed - qsizetype(m_rowStarts.back().offset) : 0;
    if (rowBytes + bytes >= qsizetype(kNullBit))
        throw EDatabaseError(QStringLiteral("A record of more than 2 GB cannot be held"));
    // Room for the rest of the row's short values too, so that they follow without a move.
    const qsizetype wanted = qMax(nextArenaSize(), rowBytes + bytes + m_rowSlack);
    if (inRow && (m_rowStarts.back().offset == 0 || rowBytes + pending > kFirstPart)) {
        // The prefaulter works on the arena's present address, which growing may change.
        m_prefaulter.reset();
        arena::grow(m_arenas.back(), m_arenaUsed + (wanted - rowBytes));
    } else {
        QByteArray arena;
        if (m_spare.size() >= rowBytes + bytes) {
            arena = std::exchange(m_spare, QByteArray());
            m_faultAskedTo = m_spareAskedTo;
        } else {
            m_spare = QByteArray();
            arena = arena::make(wanted);
            m_faultAskedTo = 0;
        }
        if (rowBytes + pending > 0)
            std::memcpy(arena.data(), m_arenas.back().constData() + m_rowStarts.back().offset,
                        size_t(rowBytes + pending));
        m_arenas.push_back(std::move(arena));
        m_arenaUsed = rowBytes;
        if (inRow)
            m_rowStarts.back() = {quint32(m_arenas.size() - 1), 0};
    }
    if (m_arenas.back().size() >= arena::kHuge) {
        if (!m_prefaulter)
            m_prefaulter = std::make_unique<arena::Prefaulter>();
        faultAhead();
    }
    return m_arenas.back().data() + m_arenaUsed;
}

qsizetype TADODataSet::nextArenaSize() const
{
    if (!m_arenas.empty())
        return qMin(2 * m_arenas.back().size(), kLargestArena);
    if (m_expectedBytes <= 0)
        return kFirstArena;
    // Room for what is expected and a little more, in whole 2 MB pages, so that a part of a
    // larger result usually fits one block.
    const qint64 want = m_expectedBytes + m_expectedBytes / 32 + kFirstArena;
    constexpr qint64 huge = 2 * 1024 * 1024;
    return qsizetype(std::clamp<qint64>((want + huge - 1) / huge * huge, kFirstArena, kLargestArena));
}

// Keeps the pages up to twice kFaultAhead past the writing asked for; near an arena's end the
// next arena is made early, so that its first pages are ready when the writing gets there.
void TADODataSet::faultAhead()
{
    QByteArray &arena = m_arenas.back();
    const qsizetype target = m_arenaUsed + 2 * kFaultAhead;
    while (m_faultAskedTo < arena.size() && m_faultAskedTo < target) {
        const qsizetype n = qMin(kFaultStep, arena.size() - m_faultAskedTo);
        m_prefaulter->ask(arena.data() + m_faultAskedTo, n);
        m_faultAskedTo += n;
    }
    if (target <= arena.size())
        return;
    if (m_spare.isNull()) {
        m_spare = arena::make(nextArenaSize());
        m_spareAskedTo = 0;
    }
    while (m_spareAskedTo < m_spare.size() && m_spareAskedTo < target - arena.size()) {
        const qsizetype n = qMin(kFaultStep, m_spare.size() - m_spareAskedTo);
        m_prefaulter->ask(m_spare.data() + m_spareAskedTo, n);
        m_spareAskedTo += n;
    }
}

// After the last row: the prefaulter stops, and the pages it made ready beyond the values go
// back to the system.
void TADODataSet::releaseSlack()
{
    m_prefaulter.reset();
    m_spare = QByteArray();
    if (!m_arenas.empty())
        arena::releaseTail(m_arenas.back(), m_arenaUsed);
}

// Ends the current cell after `length` bytes written at room(); a value longer than
// kSmallValue is followed by a zero byte, so that the share bytes() hands out ends like any
// QByteArray. The pad is told from the stored span: only spans above kSmallValue carry one.
void TADODataSet::endCell(qsizetype length, bool null)
{
    qsizetype span = length;
    if (length > kSmallValue) {
        m_arenas.back().data()[m_arenaUsed + length] = '\0';
        span = length + 1;
    }
    m_arenaUsed += span;
    m_payload += length;
    const quint32 end = quint32(m_arenaUsed - qsizetype(m_rowStarts.back().offset));
    m_cellEnds.push_back(null ? (end | kNullBit) : end);
}

TADODataSet::Span TADODataSet::span(qsizetype row, int column) const
{
    const size_t cols = m_fields.size();
    const quint32 *ends = m_cellEnds.data() + size_t(row) * cols;
    const RowStart &start = m_rowStarts[size_t(row)];
    const qsizetype begin = column > 0 ? qsizetype(ends[column - 1] & ~kNullBit) : 0;
    qsizetype length = qsizetype(ends[column] & ~kNullBit) - begin;
    if (length > kSmallValue)
        --length;
    return {&m_arenas[start.arena], qsizetype(start.offset) + begin, length, bool(ends[column] & kNullBit)};
}

QByteArrayView TADODataSet::raw(qsizetype row, int column) const
{
    const Span v = span(row, column);
    if (v.length <= 0)
        return {};
    return QByteArrayView(v.arena->constData() + v.begin, v.length);
}

QByteArray TADODataSet::bytes(qsizetype row, int column) const
{
    const Span v = span(row, column);
    if (v.null)
        return {};
    if (v.length <= kSmallValue)
        return QByteArray(v.arena->constData() + v.begin, v.length);
    // A share of the arena: no copy, and it stays valid after the data set closes.
    QByteArray share = *v.arena;
    share.data_ptr().ptr += v.begin;
    share.data_ptr().size = v.length;
    return share;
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
        const QTime t = QTime::fromString(toMilliseconds(v), Qt::ISODateWithMs);
        if (t.isValid())
            return t;
        break;
    }
    case TFieldKind::DateTime: {
        const QDateTime dt = QDateTime::fromString(toMilliseconds(v), Qt::ISODateWithMs);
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

std::shared_ptr<TADODataSet> openDataSet(const std::shared_ptr<TADOConnection> &connection, const QString &sql,
                                         const QList<QVariant> &parameters)
{
    auto ds = std::make_shared<TADODataSet>();
    ds->setConnection(connection);
    ds->setCommandText(sql);
    ds->setParameters(parameters);
    ds->open();
    return ds;
}
