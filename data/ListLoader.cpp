#include "data/ListLoader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <queue>

#include <QFuture>
#include <QRegularExpression>

#include <malloc.h>

#include "data/ClinicalQueries.h"
#include "db/ConnectionGroup.h"
#include "db/Cursor.h"
#include "db/DatabaseError.h"
#include "db/MemoryBudget.h"
#include "db/TADOConnection.h"
#include "db/KeyRanges.h"
#include "exec/Executor.h"

namespace clinical {

namespace {

using keys::isInteger;
using keys::quotedName;
using keys::shapeOf;
using keys::TableShape;

// A row costs the driver about as much as copying this many bytes: parts are cut by both.
constexpr qint64 kRowWeight = 2048;
// A part carries at least and at most this much; about eight parts a connection in between,
// so that the driver holds a few parts while earlier ones are copied.
constexpr qint64 kLeastPart = 16 * 1024 * 1024;
constexpr qint64 kMostPart = 64 * 1024 * 1024;
constexpr qsizetype kMostParts = 256;
// Per row besides its counted values: its bookkeeping, its picture's header state, and the
// short values the key query does not count (names, numbers, dates).
constexpr qint64 kRowOverhead = 128;
// What a number, date or time counts for in a list's size: about its length as text.
constexpr qint64 kShortValue = 12;
// Left free beside the list: threads, the window's own needs.
constexpr qint64 kMargin = 64 * 1024 * 1024;

const QString kPatientList = QStringLiteral("the patient list");
const QString kPersonList = QStringLiteral("the person list");

std::shared_ptr<TADODataSet> query(const std::shared_ptr<TADOConnection> &connection, const QString &sql,
                                   const QList<QVariant> &parameters = {})
{
    return openDataSet(connection, sql, parameters);
}

// Open connections of Show's besides the list's own, lent to the key query before they read parts.
using Helpers = std::vector<std::shared_ptr<TADOConnection>>;
// Gives them once they are needed, as they may still be logging in.
using Lender = std::function<Helpers()>;

// The queries at once, the first over `connection`, each further one over a helper of its own
// (at most as many as there are helpers), their results in order, appended into one: the
// queries are to return the same columns. The first failure is thrown once all have ended.
std::shared_ptr<TADODataSet> queryAtOnce(const std::shared_ptr<TADOConnection> &connection, const Helpers &helpers,
                                         const std::vector<std::pair<QString, QList<QVariant>>> &queries)
{
    struct Piece
    {
        std::shared_ptr<TADODataSet> rows;
        std::exception_ptr error;
    };
    const auto read = [](std::shared_ptr<TADOConnection> c, QString sql, QList<QVariant> parameters) {
        Piece piece;
        try {
            piece.rows = query(c, sql, parameters);
        } catch (...) {
            piece.error = std::current_exception();
        }
        return piece;
    };
    std::vector<QFuture<Piece>> others;
    std::exception_ptr error;
    for (size_t i = 1; i < queries.size() && i <= helpers.size(); ++i) {
        try {
            others.push_back(exec::run(exec::Lane::Network, [read, c = helpers[i - 1], q = queries[i]] {
                return read(c, q.first, q.second);
            }));
        } catch (...) {
            error = std::current_exception();
            break;
        }
    }
    Piece first = error ? Piece{} : read(connection, queries.front().first, queries.front().second);
    std::vector<Piece> rest;
    for (QFuture<Piece> &f : others)
        rest.push_back(f.result());
    if (!error)
        error = first.error;
    for (const Piece &piece : rest)
        if (!error)
            error = piece.error;
    if (error)
        std::rethrow_exception(error);
    if (rest.size() + 1 < queries.size())
        throw EDatabaseError(QStringLiteral("No connection was left to read the key query"));
    for (Piece &piece : rest)
        first.rows->append(*piece.rows);
    return first.rows;
}

// The condition of range `p` of `n` ranges of `key`, range i beginning at bound(i) (0 < i < n),
// its bounds added to `parameters`: the first range takes the NULL keys too, the last runs on to
// the end, so that the ranges hold every row however the table changes meanwhile.
QString rangeCondition(const QString &key, qsizetype p, qsizetype n, const std::function<QVariant(qsizetype)> &bound,
                       QList<QVariant> &parameters)
{
    if (p == 0) {
        parameters << bound(1);
        return QStringLiteral("(%1 IS NULL OR %1 < ?)").arg(key);
    }
    if (p + 1 == n) {
        parameters << bound(p);
        return QStringLiteral("%1 >= ?").arg(key);
    }
    parameters << bound(p) << bound(p + 1);
    return QStringLiteral("%1 >= ? AND %1 < ?").arg(key);
}

// An integer key's range in a table, from its MIN and MAX.
struct KeySpan
{
    QVariant low;
    bool isUnsigned = false;
    long double width = 0;

    // low + steps, in the key's own type; within the range while steps <= width.
    QVariant at(qulonglong steps) const
    {
        if (isUnsigned)
            return qulonglong(low.toULongLong() + steps);
        return qlonglong(low.toLongLong() + qlonglong(steps));
    }
    long double offsetOf(const QVariant &key) const
    {
        return isUnsigned ? (long double)(key.toULongLong()) - (long double)(low.toULongLong())
                          : (long double)(key.toLongLong()) - (long double)(low.toLongLong());
    }
};

// None for an empty table, or where the range is too wide for steps of a signed 64-bit number.
std::optional<KeySpan> spanOf(const std::shared_ptr<TADOConnection> &connection, const QString &key, const QString &table)
{
    const auto span = query(connection, QStringLiteral("SELECT MIN(%1), MAX(%1) FROM %2").arg(key, table));
    if (span->recordCount() != 1 || span->isNull(0, 0))
        return std::nullopt;
    KeySpan s;
    s.low = span->value(0, 0);
    s.isUnsigned = s.low.typeId() == QMetaType::ULongLong;
    s.width = s.offsetOf(span->value(0, 1));
    if (s.width >= 9.0e18L)
        return std::nullopt;
    return s;
}

struct Group
{
    QVariant key; // null for the NULL key
    qsizetype rows = 0;
    qint64 bytes = 0;
    qint64 largest = 0; // of one row
};

// Reads a key query's result: key, rows, bytes per key, ascending, and the bytes of the
// group's largest row where there is a fourth column (else the group is one row). False when
// the key's type is one whose text would not compare back exactly.
bool readGroups(const TADODataSet &ds, std::vector<Group> &groups, qsizetype &rows, qint64 &bytes, qint64 &largest)
{
    const TFieldKind kind = ds.field(0).kind;
    const bool usable = kind == TFieldKind::Integer || kind == TFieldKind::Text;
    groups.reserve(size_t(ds.recordCount()));
    rows = 0;
    bytes = 0;
    largest = 0;
    for (qsizetype r = 0; r < ds.recordCount(); ++r) {
        Group g;
        if (!ds.isNull(r, 0))
            g.key = kind == TFieldKind::Text ? QVariant(ds.text(r, 0)) : ds.value(r, 0);
        // The counts straight from their digits: a list of 100,000 keys has as many groups.
        g.rows = ds.raw(r, 1).toLongLong();
        g.bytes = ds.raw(r, 2).toLongLong();
        g.largest = ds.fieldCount() > 3 ? ds.raw(r, 3).toLongLong() : g.bytes;
        rows += g.rows;
        bytes += g.bytes;
        largest = std::max(largest, g.largest);
        groups.push_back(std::move(g));
    }
    return usable;
}

// Cuts the groups into parts of similar weight; each part is `base` with its key range added
// where `whereAt` says, and the NULL keys go with the first part.
std::vector<PartQuery> cut(const std::vector<Group> &groups, int connections, const QString &base, qsizetype whereAt,
                            const QString &key, std::vector<qint64> &largestRows)
{
    qint64 total = 0;
    for (const Group &g : groups)
        total += g.bytes + g.rows * kRowWeight;
    const qint64 per = std::clamp<qint64>(total / std::max(1, connections * 8), kLeastPart, kMostPart);
    const qsizetype wanted = qsizetype(std::min<qint64>((total + per - 1) / per, kMostParts));
    std::vector<PartQuery> parts;
    if (wanted <= 1 || groups.size() < 2)
        return parts;

    // Where each part begins: the index of its first group. The NULL keys stay with the first.
    std::vector<size_t> starts;
    keys::RangeCutter cutter(per, keys::RangeCutter::Rule::Even);
    for (size_t i = 0; i < groups.size(); ++i) {
        const bool mayBegin = qsizetype(starts.size()) < wanted && !groups[i].key.isNull();
        if (cutter.add(groups[i].rows, groups[i].bytes + groups[i].rows * kRowWeight, mayBegin))
            starts.push_back(i);
    }
    if (starts.size() < 2)
        return parts;
    const QString head = base.left(whereAt), tail = base.mid(whereAt);
    for (size_t p = 0; p < starts.size(); ++p) {
        PartQuery part;
        const size_t end = p + 1 < starts.size() ? starts[p + 1] : groups.size();
        qint64 largest = 0;
        for (size_t i = starts[p]; i < end; ++i) {
            part.rows += groups[i].rows;
            part.bytes += groups[i].bytes + groups[i].rows * (kRowOverhead / 2);
            largest = std::max(largest, groups[i].largest);
        }
        largestRows.push_back(largest);
        part.longestValue = largest;
        const QString condition = rangeCondition(key, qsizetype(p), qsizetype(starts.size()),
                                                 [&](qsizetype i) { return groups[starts[size_t(i)]].key; }, part.parameters);
        part.sql = head + QStringLiteral(" WHERE ") + condition + QLatin1Char(' ') + tail;
        parts.push_back(std::move(part));
    }
    return parts;
}

ListPlan plainPlan(const QString &what, const QString &sql)
{
    ListPlan plan;
    plan.what = what;
    plan.ranges.push_back({sql, {}, -1, -1});
    return plan;
}

// The plan from a key query's result: its parts (`partQuery` with the key's range added where
// `whereAt` says) when the key can be cut, else the list's own query as one part, its size
// known either way.
ListPlan planFrom(const QString &what, const TADODataSet &keys, int connections, const QString &listQuery,
                  const QString &partQuery, qsizetype whereAt, const QString &key, bool cuttable = true)
{
    ListPlan plan = plainPlan(what, listQuery);
    std::vector<Group> groups;
    const bool usable = readGroups(keys, groups, plan.rows, plan.bytes, plan.largestRow);
    plan.ranges.front().rows = plan.rows;
    plan.ranges.front().bytes = plan.bytes + plan.rows * (kRowOverhead / 2);
    if (!usable || !cuttable)
        return plan;
    plan.largestRows = {plan.largestRow};
    std::vector<qint64> largestRows;
    std::vector<PartQuery> parts = cut(groups, connections, partQuery, whereAt, key, largestRows);
    if (!parts.empty()) {
        plan.ranges = std::move(parts);
        plan.largestRows = std::move(largestRows);
        plan.byKey = true;
    }
    return plan;
}

std::shared_ptr<TADODataSet> keySizes(const std::shared_ptr<TADOConnection> &connection, const QString &table,
                                      const QString &column, bool integer, bool unique, const QString &sizes,
                                      const Lender &lender = {})
{
    const QString key = quotedName(column);
    if (integer) {
        if (const std::optional<KeySpan> span = spanOf(connection, key, table)) {
            const QVariant low = span->low;
            const long double width = span->width;
            constexpr int kSpans = 64;
            const qlonglong step = qlonglong(width / kSpans) + 1;
            const QString grouped = QStringLiteral("SELECT MIN(%1), COUNT(*), SUM(%2), MAX(%2) FROM %3%4 GROUP BY (%1 - ?) DIV ? ORDER BY 1")
                                        .arg(key, sizes, table);
            // The scan of the whole table costs the server as much as a part does: in
            // pieces of whole spans, one per connection at once. A piece's spans are those
            // of the whole query, so the pieces' rows in order are its rows. The bounds lie
            // within the key's range (width >= 256), so they never overflow.
            const Helpers helpers = lender && width >= 256 ? lender() : Helpers();
            const int pieces = int(std::min<size_t>(helpers.size() + 1, size_t(kListConnections)));
            if (pieces < 2)
                return query(connection, grouped.arg(QString()), {low, step});
            const auto bound = [&](qsizetype piece) {
                return span->at(qulonglong(qlonglong(kSpans) * piece / pieces) * qulonglong(step));
            };
            std::vector<std::pair<QString, QList<QVariant>>> queries;
            for (int p = 0; p < pieces; ++p) {
                QList<QVariant> parameters;
                const QString where = QStringLiteral(" WHERE ") + rangeCondition(key, p, pieces, bound, parameters);
                queries.push_back({grouped.arg(where), parameters << low << step});
            }
            return queryAtOnce(connection, helpers, queries);
        }
    }
    if (unique)
        return query(connection, QStringLiteral("SELECT %1, 1, %2 FROM %3 ORDER BY %1").arg(key, sizes, table));
    return query(connection, QStringLiteral("SELECT %1, COUNT(*), SUM(%2), MAX(%2) FROM %3 GROUP BY %1 ORDER BY %1").arg(key, sizes, table));
}

// `grouped` (one row per key of `column`, ascending, with %2 where a WHERE goes) in pieces of
// the key's range, one per connection at once: the table is scanned as fast as its parts are
// read. The bounds are keys at even steps of the table's rows (the server's estimate of them;
// an index begins with the column, so each is an index scan), put in order by the server once
// more, so that the pieces never overlap however the table changes meanwhile. As one query
// where the table is small (`rows`, the server's estimate of its rows) or its key neither a
// number nor text.
std::shared_ptr<TADODataSet> indexedKeySizes(const std::shared_ptr<TADOConnection> &connection, const QString &table,
                                             const QString &column, const QString &grouped, const Lender &lender,
                                             qint64 rows)
{
    constexpr qint64 kLeastRowsInPieces = 2000;
    const QString whole = grouped.arg(QString());
    if (!lender || rows < kLeastRowsInPieces)
        return query(connection, whole);
    const Helpers helpers = lender();
    const int pieces = int(std::min<size_t>(helpers.size() + 1, size_t(kListConnections)));
    if (pieces < 2)
        return query(connection, whole);
    const QString key = quotedName(column);
    std::vector<std::pair<QString, QList<QVariant>>> probes;
    for (int p = 1; p < pieces; ++p)
        probes.push_back({QStringLiteral("SELECT %1 FROM %2 WHERE %1 IS NOT NULL ORDER BY %1 LIMIT 1 OFFSET %3")
                              .arg(key, table)
                              .arg(rows * p / pieces),
                          {}});
    const auto found = queryAtOnce(connection, helpers, probes);
    const TFieldKind kind = found->fieldCount() == 1 ? found->field(0).kind : TFieldKind::Other;
    if (found->recordCount() == 0 || (kind != TFieldKind::Text && kind != TFieldKind::Integer))
        return query(connection, whole);
    QList<QVariant> values;
    QStringList marks;
    for (qsizetype r = 0; r < found->recordCount(); ++r) {
        values << (kind == TFieldKind::Text ? QVariant(found->text(r, 0)) : found->value(r, 0));
        marks << QStringLiteral("?");
    }
    const auto ordered = query(connection, QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IN (%3) ORDER BY %1")
                                               .arg(key, table, marks.join(QLatin1Char(','))),
                               values);
    QList<QVariant> bounds;
    for (qsizetype r = 0; r < ordered->recordCount(); ++r)
        bounds << (kind == TFieldKind::Text ? QVariant(ordered->text(r, 0)) : ordered->value(r, 0));
    if (bounds.isEmpty())
        return query(connection, whole);
    std::vector<std::pair<QString, QList<QVariant>>> queries;
    for (qsizetype p = 0; p <= bounds.size(); ++p) {
        QList<QVariant> parameters;
        const QString where = rangeCondition(key, p, bounds.size() + 1, [&](qsizetype i) { return bounds[i - 1]; }, parameters);
        queries.push_back({grouped.arg(QStringLiteral(" WHERE ") + where), parameters});
    }
    return queryAtOnce(connection, helpers, queries);
}

// How parts sorted by the server on `column` are merged in its order, or MergeKey::None when
// no comparison here is known to order them as the server does (a decimal, a date, a TEXT
// whose sort the server cuts short, a collation whose sort keys have several levels).
MergeKey mergeKeyFor(const std::shared_ptr<TADOConnection> &connection, const TableShape::Column &column,
                     QByteArray &padWeight)
{
    padWeight.clear();
    if (isInteger(column.dataType))
        return column.columnType.contains(QLatin1String("unsigned")) ? MergeKey::Unsigned : MergeKey::Signed;
    if (column.dataType == QLatin1String("binary") || column.dataType == QLatin1String("varbinary"))
        return MergeKey::Weight;
    if (column.dataType != QLatin1String("char") && column.dataType != QLatin1String("varchar"))
        return MergeKey::None;
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!name.match(column.charset).hasMatch() || !name.match(column.collation).hasMatch())
        return MergeKey::None;
    // A collation that pads compares 'a' and 'a ' equal; its sort keys are then compared with
    // the shorter padded by a space's weight. One weight for each of these plain letters, or
    // the keys have more than one level and are not compared here.
    const QString as = QStringLiteral("WEIGHT_STRING(CONVERT(%2 USING %1) COLLATE %3)").arg(column.charset);
    const QString typed = QStringLiteral("CONVERT(%2 USING %1) COLLATE %3").arg(column.charset);
    const auto probe = query(connection, QStringLiteral("SELECT %1, LENGTH(%2), LENGTH(%3), %4 = %5")
                                             .arg(as.arg(QStringLiteral("' '"), column.collation),
                                                  as.arg(QStringLiteral("'a'"), column.collation),
                                                  as.arg(QStringLiteral("'ab'"), column.collation),
                                                  typed.arg(QStringLiteral("'a'"), column.collation),
                                                  typed.arg(QStringLiteral("'a '"), column.collation)));
    if (probe->recordCount() != 1 || probe->isNull(0, 0))
        return MergeKey::None;
    const QByteArray space = probe->raw(0, 0).toByteArray();
    const qsizetype one = probe->text(0, 1).toLongLong(), two = probe->text(0, 2).toLongLong();
    if (space.isEmpty() || one != space.size() || two != 2 * one)
        return MergeKey::None;
    if (probe->text(0, 3) == QLatin1String("1"))
        padWeight = space;
    return MergeKey::Weight;
}

// The rows of parts each sorted by the list's first column, in that order over all of them:
// NULL first, as the server sorts it; rows of equal keys in any order, as the server gives
// them too.
void mergeParts(TADODataSet &target, std::vector<std::unique_ptr<TADODataSet>> &parts, const ListPlan &plan)
{
    if (parts.empty())
        return;
    const int columns = parts.front()->fieldCount() - (plan.merge == MergeKey::Weight ? 1 : 0);
    const int by = plan.merge == MergeKey::Weight ? columns : 0;
    // Numbers read once, not at every comparison.
    std::vector<std::vector<qint64>> signedKeys(parts.size());
    std::vector<std::vector<quint64>> unsignedKeys(parts.size());
    size_t total = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
        const TADODataSet &part = *parts[p];
        total += size_t(part.recordCount());
        if (plan.merge == MergeKey::Signed) {
            signedKeys[p].resize(size_t(part.recordCount()));
            for (qsizetype r = 0; r < part.recordCount(); ++r)
                signedKeys[p][size_t(r)] = part.raw(r, 0).toLongLong();
        } else if (plan.merge == MergeKey::Unsigned) {
            unsignedKeys[p].resize(size_t(part.recordCount()));
            for (qsizetype r = 0; r < part.recordCount(); ++r)
                unsignedKeys[p][size_t(r)] = part.raw(r, 0).toULongLong();
        }
    }
    // Negative: row a of part pa comes before row b of part pb.
    const auto compare = [&](quint32 pa, quint32 a, quint32 pb, quint32 b) {
        const bool nullA = parts[pa]->isNull(a, 0), nullB = parts[pb]->isNull(b, 0);
        if (nullA || nullB)
            return int(nullB) - int(nullA);
        switch (plan.merge) {
        case MergeKey::Signed:
            return signedKeys[pa][a] < signedKeys[pb][b] ? -1 : signedKeys[pa][a] > signedKeys[pb][b] ? 1 : 0;
        case MergeKey::Unsigned:
            return unsignedKeys[pa][a] < unsignedKeys[pb][b] ? -1 : unsignedKeys[pa][a] > unsignedKeys[pb][b] ? 1 : 0;
        default:
            return compareWeights(parts[pa]->raw(a, by), parts[pb]->raw(b, by), plan.padWeight);
        }
    };
    using Cursor = TADODataSet::RowRef;
    const auto later = [&](const Cursor &x, const Cursor &y) {
        const int c = compare(x.part, x.row, y.part, y.row);
        return c != 0 ? c > 0 : x.part > y.part;
    };
    std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> heads(later);
    for (size_t p = 0; p < parts.size(); ++p)
        if (parts[p]->recordCount() > 0)
            heads.push({quint32(p), 0});
    std::vector<TADODataSet::RowRef> order;
    order.reserve(total);
    while (!heads.empty()) {
        Cursor c = heads.top();
        heads.pop();
        order.push_back(c);
        if (qsizetype(++c.row) < parts[c.part]->recordCount())
            heads.push(c);
    }
    target.merge(parts, order, columns);
}

// The types whose values SUBSTRING cuts by bytes, and the driver hands over as they are.
bool isBinary(const QString &dataType)
{
    static const QStringList binary = {QStringLiteral("tinyblob"), QStringLiteral("blob"), QStringLiteral("mediumblob"),
                                       QStringLiteral("longblob"), QStringLiteral("binary"), QStringLiteral("varbinary")};
    return binary.contains(dataType);
}

// Where the plan's rows may be huge and the table has a row key: `rewrite` makes each query's
// picture (`qualifier` and its name) come as the value it is given, NULL where the picture is
// longer than the threshold, and after the list's own columns (which end where `from` begins;
// before a merge's sort key, which stays last) come that length there and the row's key. The
// rows then come without the huge pictures; readApart reads them afterwards.
void leaveOutHuge(ListPlan &plan, const TableShape &shape, const TableShape::Column &picture, const QString &table,
                  const QString &qualifier, const QString &from, int listColumn, int listColumns, const HugeValues &huge,
                  const std::function<bool(QString &sql, const QString &value)> &rewrite)
{
    const QStringList key = shape.rowKey();
    if (plan.largestRow <= huge.threshold || key.isEmpty() || !isBinary(picture.dataType) || huge.threshold < 0
        || huge.chunk <= 0)
        return;
    const QString value = qualifier + quotedName(picture.name);
    const QString threshold = QString::number(huge.threshold);
    QString extra = QStringLiteral(",IF(LENGTH(%1) > %2, LENGTH(%1), NULL)").arg(value, threshold);
    ApartValues apart;
    for (const QString &k : key) {
        extra += QLatin1Char(',') + qualifier + quotedName(k);
        apart.key << quotedName(k);
    }
    std::vector<PartQuery> ranges = plan.ranges;
    for (PartQuery &part : ranges) {
        if (!rewrite(part.sql, QStringLiteral("IF(LENGTH(%1) > %2, NULL, %1) AS %3").arg(value, threshold, quotedName(picture.name))))
            return;
        qsizetype end = part.sql.indexOf(from);
        if (end >= 0 && plan.merge == MergeKey::Weight)
            end = part.sql.lastIndexOf(QStringLiteral(",WEIGHT_STRING("), end);
        if (end < 0)
            return;
        part.sql.insert(end, extra);
    }
    plan.ranges = std::move(ranges);
    apart.table = quotedName(table);
    apart.column = quotedName(picture.name);
    apart.listColumn = listColumn;
    apart.listColumns = listColumns;
    apart.huge = huge;
    plan.apart = std::move(apart);
}

// A value read apart that is not the length the list said: its row changed meanwhile.
struct OtherLength
{
};

// Writes a chunk straight where its value goes; a longer one is OtherLength.
struct Straight : Cursor::Place
{
    char *to;
    qsizetype length;
    Straight(char *t, qsizetype n)
        : to(t)
        , length(n)
    {
    }
    std::pair<char *, qsizetype> at(qsizetype, qsizetype, qsizetype) override
    {
        // Asked again only for more than the room it was given.
        if (asked++ > 0)
            throw OtherLength();
        return {to, length};
    }
    int asked = 0;
};

// Reads the values the list's queries left out, each into its cell over `reader`, idle by now.
// The row's value is read once into a session variable (nothing is written to the database, and
// the chunks are of one value however the table changes meanwhile), then taken from there in
// chunks, each held by the driver and its network buffer on its way into the list; the
// variable is cleared after each value, failed or not. The chunks come from one prepared
// statement: the server copies the whole variable each time it reads it, which costs 0.9 s on
// 1 GB into a fresh buffer and 0.12 to 0.15 s into one a prepared statement keeps from run to
// run. A row gone meanwhile keeps its NULL. Returns the values read.
qsizetype readApart(TADODataSet &list, const std::shared_ptr<TADOConnection> &reader, const ApartValues &apart)
{
    const int marker = apart.listColumns;
    std::vector<qsizetype> rows;
    for (qsizetype r = 0; r < list.recordCount(); ++r)
        if (!list.isNull(r, marker))
            rows.push_back(r);
    if (rows.empty())
        return 0;
    // SUBSTRING gives NULL, not a value, past the server's largest packet.
    const auto packet = query(reader, QStringLiteral("SELECT @@max_allowed_packet"));
    const qint64 allowed = packet->recordCount() == 1 ? packet->text(0, 0).toLongLong() : 0;
    constexpr qint64 kPacketHeader = 1024;
    const qint64 chunk = allowed > 2 * kPacketHeader ? std::min(apart.huge.chunk, allowed - kPacketHeader) : apart.huge.chunk;
    QStringList conditions;
    for (const QString &k : apart.key)
        conditions << k + QStringLiteral(" = ?");
    const QString load = QStringLiteral("SET @orvane_value = (SELECT %1 FROM %2 WHERE %3)")
                             .arg(apart.column, apart.table, conditions.join(QLatin1String(" AND ")));
    const QString clear = QStringLiteral("SET @orvane_value = NULL");
    qsizetype read = 0;
    for (const qsizetype r : rows) {
        QList<QVariant> key;
        for (int i = 0; i < int(apart.key.size()); ++i) {
            const int c = marker + 1 + i;
            key << (list.field(c).kind == TFieldKind::Integer ? list.value(r, c) : QVariant(list.text(r, c)));
        }
        try {
            {
                Cursor set(*reader);
                set.bind(key);
                set.execute(load);
            }
            Cursor piece(*reader);
            // LOWER changes no byte of a binary string; it only hands SUBSTRING a buffer of its
            // own, which the prepared statement keeps from one run to the next (SUBSTRING alone
            // copies the variable into a fresh buffer of the statement's for each run).
            piece.prepare(QStringLiteral("SELECT LOWER(SUBSTRING(@orvane_value, ?, ?))"));
            // The chunks, the last asked for one byte more, which a longer value would give.
            const auto write = [&](char *to, qsizetype n) {
                qint64 done = 0;
                do {
                    const qint64 want = std::min<qint64>(chunk, n - done);
                    const bool last = done + want == n;
                    piece.bind({qlonglong(done + 1), qlonglong(want + (last ? 1 : 0))});
                    piece.execute();
                    Straight place(to + done, want);
                    const std::optional<qsizetype> got = piece.fetch() ? piece.readLong(0, SQL_C_BINARY, want, place)
                                                                       : std::nullopt;
                    piece.close();
                    if (!got || *got != want)
                        throw OtherLength();
                    done += want;
                } while (done < n);
            };
            bool filled = false;
            try {
                list.fillNull(r, apart.listColumn, list.text(r, marker).toLongLong(), write);
                filled = true;
            } catch (const OtherLength &) {
                piece.close();
            }
            if (!filled) {
                // Asked only now: the server copies the whole value to tell its length.
                const auto length = query(reader, QStringLiteral("SELECT LENGTH(@orvane_value)"));
                if (length->recordCount() == 1 && !length->isNull(0, 0)) {
                    try {
                        list.fillNull(r, apart.listColumn, length->text(0, 0).toLongLong(), write);
                        filled = true;
                    } catch (const OtherLength &) {
                        throw EDatabaseError(QStringLiteral("A picture of %1 bytes did not read back whole in chunks of %2 bytes "
                                                            "(the server's max_allowed_packet is %3)")
                                                 .arg(length->text(0, 0)).arg(chunk).arg(allowed));
                    }
                }
            }
            read += filled ? 1 : 0;
        } catch (...) {
            try {
                reader->execute(clear);
            } catch (...) {
                // The session is gone, and its variable with it.
            }
            throw;
        }
        reader->execute(clear);
    }
    return read;
}

void guard(const ListPlan &plan, int connections)
{
    if (plan.rows < 0)
        return;
    const qint64 needed = neededMemory(plan, connections);
    const qint64 available = memory::available();
    if (available >= 0 && needed + kMargin > available)
        throw ENotEnoughMemory(plan.what, needed, available, false);
}

// A connection's network buffer keeps the size of the longest row it has read for as long as
// the connection stays open: a list with a huge row is read over a connection of its own,
// closed once the list is in, so that the window's connection does not hold a picture's worth
// of memory for the rest of the session. The list's own connection when no other opens.
std::shared_ptr<TADOConnection> readerFor(const ListPlan &plan, const TADODataSet &target,
                                          const ConnectionFactory &newConnection)
{
    if (plan.largestRow <= kMostPart || !newConnection)
        return target.connection();
    try {
        return newConnection();
    } catch (const EDatabaseError &) {
        return target.connection();
    }
}

// The plan's huge values into the list, then the list's own columns alone.
qsizetype finishApart(TADODataSet &target, const std::shared_ptr<TADOConnection> &reader, const ListPlan &plan)
{
    if (!plan.apart)
        return 0;
    const qsizetype read = readApart(target, reader, *plan.apart);
    target.keepColumns(plan.apart->listColumns);
    return read;
}

// After each list the memory the driver freed goes back to the system: malloc keeps what was
// freed at the top of each thread's heap up to a threshold that grows to 64 MB once a large
// block (a window's backing store on a real display, say) has been freed, which kept some
// 130 MB of the driver's copy of A's pictures after Show on X11 and not offscreen.
// With `sized` the plan's sizes are the server's estimate and the guard is sized's: called after
// each part (false) and once all are in (true, waiting for it), it throws when the list's
// measured size does not fit.
ListReport openList(TADODataSet &target, const ListPlan &plan, const ConnectionFactory &newConnection,
                    const TADODataSet::FetchProgress &progress, const std::function<void(bool)> &sized = {})
{
    if (!sized)
        guard(plan, kListConnections);
    const qint64 availableBefore = memory::available();
    ListReport report;
    report.expectedRows = plan.rows;
    report.expectedBytes = plan.bytes;
    report.ranges = qsizetype(plan.ranges.size());
    target.setExpectedSize(plan.rows, plan.bytes + (plan.rows > 0 ? plan.rows * (kRowOverhead / 2) : 0));
    try {
        try {
            std::shared_ptr<TADOConnection> reader = readerFor(plan, target, newConnection);
            if (!plan.byKey && reader == target.connection() && !plan.apart) {
                target.setFetchProgress(progress);
                target.open();
                target.setFetchProgress({});
                malloc_trim(0);
                return report;
            }
            if (!plan.byKey) {
                TADODataSet whole;
                whole.setConnection(reader);
                whole.setCommandText(plan.apart ? plan.ranges.front().sql : target.commandText());
                whole.setParameters(plan.apart ? plan.ranges.front().parameters : target.parameters());
                whole.setExpectedSize(target.expectedRecordCount(), plan.ranges.front().bytes);
                whole.setFetchProgress(progress);
                whole.open();
                target.append(whole);
                report.apart = finishApart(target, reader, plan);
                malloc_trim(0);
                return report;
            }
            PartReadOptions options;
            options.connections = kListConnections;
            options.progress = progress;
            std::vector<std::unique_ptr<TADODataSet>> held;
            const PartReadReport read = readParts(
                plan.ranges, reader, newConnection,
                [&](qsizetype, TADODataSet &part) {
                    if (plan.merge == MergeKey::None) {
                        target.append(part);
                    } else {
                        // The part's storage changes hands; its rows wait for the others'.
                        held.push_back(std::make_unique<TADODataSet>());
                        held.back()->append(part);
                    }
                    if (sized)
                        sized(false);
                },
                options);
            if (sized)
                sized(true);
            if (plan.merge != MergeKey::None)
                mergeParts(target, held, plan);
            report.apart = finishApart(target, reader, plan);
            report.connections = read.connections;
            malloc_trim(0);
            return report;
        } catch (...) {
            target.setFetchProgress({});
            target.close();
            throw;
        }
    } catch (const std::bad_alloc &) {
        throw ENotEnoughMemory(plan.what, plan.rows >= 0 ? neededMemory(plan) : -1, availableBefore, true);
    } catch (const EDatabaseError &e) {
        // The driver's own "out of memory", or its client library's ("Client run out of
        // memory", CR_OUT_OF_MEMORY, which Connector/ODBC passes on as HY000).
        constexpr int kClientOutOfMemory = 2008;
        if (e.sqlState() == QLatin1String("HY001") || e.nativeError() == kClientOutOfMemory)
            throw ENotEnoughMemory(plan.what, plan.rows >= 0 ? neededMemory(plan) : -1, availableBefore, true);
        throw;
    }
}

} // namespace

int compareWeights(QByteArrayView a, QByteArrayView b, QByteArrayView padWeight)
{
    const qsizetype common = std::min(a.size(), b.size());
    if (const int c = common > 0 ? std::memcmp(a.data(), b.data(), size_t(common)) : 0; c != 0)
        return c < 0 ? -1 : 1;
    if (a.size() == b.size())
        return 0;
    const bool aLonger = a.size() > b.size();
    if (padWeight.isEmpty())
        return aLonger ? 1 : -1;
    // The rest of the longer key against the padding of the shorter.
    const QByteArrayView rest = (aLonger ? a : b).sliced(common);
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const uchar x = uchar(rest[i]), pad = uchar(padWeight[i % padWeight.size()]);
        if (x != pad)
            return (x < pad) == aLonger ? -1 : 1;
    }
    return 0;
}

namespace {

// Connections for the parts, opened on jobs of the network lane while the key query runs, so
// that the parts do not wait for their log-ins (a TLS handshake each). A part reader takes the
// next one, or opens its own once they are all taken; those never taken close with this object.
class EarlyConnections
{
public:
    EarlyConnections(ConnectionFactory make, int count)
        : m_make(std::move(make))
    {
        if (!m_make)
            return;
        for (int i = 0; i < count; ++i) {
            try {
                m_pending.push_back(exec::run(exec::Lane::Network, m_make));
            } catch (const std::bad_alloc &) {
                break; // no thread for it: the part reader opens its own
            }
        }
    }
    // No log-in outlives the list.
    ~EarlyConnections()
    {
        for (QFuture<std::shared_ptr<TADOConnection>> &f : m_pending) {
            try {
                f.waitForFinished();
            } catch (...) {
                // A log-in that failed and was never taken: nobody needed it.
            }
        }
    }
    EarlyConnections(const EarlyConnections &) = delete;
    EarlyConnections &operator=(const EarlyConnections &) = delete;

    // The connections that have opened, for the key query; each is handed out again by factory().
    Helpers lend()
    {
        Helpers open;
        std::unique_lock lock(m_mutex);
        while (m_next < m_pending.size()) {
            QFuture<std::shared_ptr<TADOConnection>> f = m_pending[m_next++];
            try {
                open.push_back(f.result());
            } catch (...) {
                // One fewer: the parts do without it, as they would have.
            }
        }
        m_lent = open;
        return open;
    }

    ConnectionFactory factory()
    {
        if (!m_make)
            return {};
        return [this]() -> std::shared_ptr<TADOConnection> {
            std::unique_lock lock(m_mutex);
            if (!m_lent.empty()) {
                std::shared_ptr<TADOConnection> c = std::move(m_lent.back());
                m_lent.pop_back();
                return c;
            }
            if (m_next < m_pending.size()) {
                QFuture<std::shared_ptr<TADOConnection>> f = m_pending[m_next++];
                lock.unlock();
                // Throws the log-in's own error, as the factory would have thrown it here.
                return f.result();
            }
            lock.unlock();
            return m_make();
        };
    }

private:
    ConnectionFactory m_make;
    std::mutex m_mutex;
    std::vector<QFuture<std::shared_ptr<TADOConnection>>> m_pending;
    size_t m_next = 0;
    Helpers m_lent;
};

// The server's own estimate of a table's size (no scan): its data's bytes and rows, -1 where
// unknown (a view has none).
struct Estimate
{
    qint64 dataLength = -1;
    qint64 rows = -1;

    bool known() const { return dataLength >= 0 && rows >= 0; }
    // Weighed as the parts are: only then are the part connections opened ahead.
    bool likelyInParts() const { return known() && dataLength + rows * kRowWeight >= kLeastPart; }
};

Estimate estimateOf(const std::shared_ptr<TADOConnection> &connection, const QString &table)
{
    const auto size = query(connection, QStringLiteral("SELECT DATA_LENGTH, TABLE_ROWS FROM information_schema.TABLES "
                                                       "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?"),
                            {table});
    Estimate e;
    if (size->recordCount() == 1 && !size->isNull(0, 0) && !size->isNull(0, 1)) {
        e.dataLength = size->text(0, 0).toLongLong();
        e.rows = size->text(0, 1).toLongLong();
    }
    return e;
}

} // namespace

void useQuerySqlMode(TADOConnection &connection)
{
    connection.execute(querySqlModeStatement());
}

ConnectionFactory connectionsLike(const TADOConnection &model, std::shared_ptr<ConnectionGroup> group)
{
    return [text = model.connectionString(), prompt = model.loginPrompt(), connectTimeout = model.connectionTimeout(),
            commandTimeout = model.commandTimeout(), group = std::move(group)] {
        auto c = std::make_shared<TADOConnection>();
        c->setLoginPrompt(prompt);
        c->setConnectionTimeout(connectTimeout);
        c->setCommandTimeout(commandTimeout);
        c->setConnectionString(text);
        c->open();
        if (group)
            group->add(c);
        useQuerySqlMode(*c);
    return c;
    };
}

namespace {

ListPlan planPatientRanges(const std::shared_ptr<TADOConnection> &connection, int connections, const Lender &helpers,
                           const TableShape &shape, qint64 estimatedRows)
{
    static const QString sizes = QStringLiteral("IFNULL(LENGTH(image), 0) + IFNULL(LENGTH(image_name), 0)");
    const QString table = QStringLiteral("patient_image");
    const keys::CutKey cutKey = keys::cutKeyFor(shape, QStringLiteral("hn"));
    if (cutKey.byOrder || shape.columns.empty()) {
        const QString grouped = QStringLiteral("SELECT hn, COUNT(*), SUM(%1), MAX(%1) FROM patient_image%2 GROUP BY hn ORDER BY hn").arg(sizes);
        const auto keys = cutKey.byOrder ? indexedKeySizes(connection, table, QStringLiteral("hn"), grouped, helpers, estimatedRows)
                                         : query(connection, grouped.arg(QString()));
        return planFrom(kPatientList, *keys, connections, kPatientQuery, kPatientQuery,
                        kPatientQuery.lastIndexOf(QLatin1String("ORDER BY")), QStringLiteral("pimg.hn"));
    }
    // Without an index that begins with hn, a range of hn would make each part read the whole
    // table: the parts are ranges of the table's key instead, each sorted by hn by the server,
    // and merged by hn here.
    const TableShape::Column *key = shape.column(cutKey.column);
    const TableShape::Column *hn = shape.column(QStringLiteral("hn"));
    QByteArray padWeight;
    const MergeKey merge = hn && key ? mergeKeyFor(connection, *hn, padWeight) : MergeKey::None;
    if (!key) {
        // No key to cut by: one query, as the list always was, its size still known for the
        // memory guard.
        const auto keys = query(connection, QStringLiteral("SELECT hn, COUNT(*), SUM(%1), MAX(%1) FROM patient_image "
                                                           "GROUP BY hn ORDER BY hn").arg(sizes));
        return planFrom(kPatientList, *keys, connections, kPatientQuery, kPatientQuery, 0, {}, false);
    }
    const auto keys = keySizes(connection, table, key->name, isInteger(key->dataType), shape.uniqueAlone(key->name), sizes,
                               helpers);
    QString partQuery = kPatientQuery;
    if (merge == MergeKey::Weight)
        partQuery.insert(partQuery.indexOf(QLatin1String("  FROM patient_image")), QStringLiteral(",WEIGHT_STRING(pimg.hn)"));
    ListPlan plan = planFrom(kPatientList, *keys, connections, kPatientQuery, partQuery,
                             partQuery.lastIndexOf(QLatin1String("ORDER BY")),
                             QStringLiteral("pimg.") + quotedName(key->name), merge != MergeKey::None);
    if (plan.byKey) {
        plan.merge = merge;
        plan.padWeight = padWeight;
    }
    return plan;
}

// `estimatedRows`: the server's estimate of the table's rows, where the caller has read it.
ListPlan planPatientListWith(const std::shared_ptr<TADOConnection> &connection, int connections, const Lender &helpers,
                             const HugeValues &huge, qint64 estimatedRows = -1)
{
    const QString table = QStringLiteral("patient_image");
    const TableShape shape = shapeOf(connection, table);
    ListPlan plan = planPatientRanges(connection, connections, helpers, shape, estimatedRows);
    // The list's third column of seven, as the clinical query names it.
    if (const TableShape::Column *image = shape.column(QStringLiteral("image")))
        leaveOutHuge(plan, shape, *image, table, QStringLiteral("pimg."), QStringLiteral("  FROM patient_image"), 2, 7, huge,
                     [](QString &sql, const QString &value) {
                         static const QString picture = QStringLiteral(",pimg.image,");
                         const qsizetype at = sql.indexOf(picture);
                         if (at < 0)
                             return false;
                         sql.replace(at, picture.size(), QLatin1Char(',') + value + QLatin1Char(','));
                         return true;
                     });
    return plan;
}

} // namespace

ListPlan planPatientList(const std::shared_ptr<TADOConnection> &connection, int connections, const HugeValues &huge)
{
    return planPatientListWith(connection, connections, {}, huge);
}

namespace {

// The person list's key to cut by and the expression of a row's size: the first column where
// it alone is a unique key, else the primary key's. No key without either (or without a table).
struct PersonKey
{
    QString name;
    bool integer = false;
    bool unique = false;
    QString sizes;
};

std::optional<PersonKey> personKeyOf(const TableShape &shape)
{
    if (shape.columns.empty())
        return std::nullopt;
    const QString first = shape.columns.front().name;
    // The list has no order of its own: the server gives a table's rows in the order of its
    // primary key, and so do the parts by that key. Else by the first column where it alone
    // is a unique key.
    const TableShape::Column *key = shape.column(shape.uniqueAlone(first) ? first : shape.key());
    if (!key)
        return std::nullopt;
    // Strings and binary values by their length; a number or a date, whose length the server
    // would have to write out as text first, counts as kShortValue.
    static const QStringList measured = {
        QStringLiteral("char"),     QStringLiteral("varchar"),    QStringLiteral("tinytext"), QStringLiteral("text"),
        QStringLiteral("mediumtext"), QStringLiteral("longtext"), QStringLiteral("binary"),   QStringLiteral("varbinary"),
        QStringLiteral("tinyblob"), QStringLiteral("blob"),       QStringLiteral("mediumblob"), QStringLiteral("longblob"),
        QStringLiteral("enum"),     QStringLiteral("set"),        QStringLiteral("json")};
    QStringList lengths;
    int shortValues = 0;
    for (const TableShape::Column &c : shape.columns) {
        if (measured.contains(c.dataType))
            lengths << QStringLiteral("IFNULL(LENGTH(%1), 0)").arg(quotedName(c.name));
        else
            ++shortValues;
    }
    lengths << QString::number(qint64(shortValues) * kShortValue);
    return PersonKey{key->name, isInteger(key->dataType), shape.uniqueAlone(key->name), lengths.join(QLatin1String(" + "))};
}

ListPlan planPersonRanges(const std::shared_ptr<TADOConnection> &connection, int connections, const Lender &helpers,
                          const TableShape &shape)
{
    const std::optional<PersonKey> key = personKeyOf(shape);
    if (!key)
        return plainPlan(kPersonList, kPersonQuery);
    const auto keys = keySizes(connection, QStringLiteral("person_image"), key->name, key->integer, key->unique, key->sizes,
                               helpers);
    return planFrom(kPersonList, *keys, connections, kPersonQuery, kPersonQuery, kPersonQuery.size(), quotedName(key->name));
}

// The column of the person list that the window takes its pictures from (pictureColumnOf), by
// the table's types: the one named image when it holds binary data longer than one byte, else
// the first BLOB or VARBINARY. -1 without one.
int personPictureColumn(const TableShape &shape)
{
    for (size_t i = 0; i < shape.columns.size(); ++i) {
        const TableShape::Column &c = shape.columns[i];
        if (c.name.compare(QLatin1String("image"), Qt::CaseInsensitive) == 0 && isBinary(c.dataType)
            && c.columnType != QLatin1String("binary(1)"))
            return int(i);
    }
    for (size_t i = 0; i < shape.columns.size(); ++i)
        if (shape.columns[i].dataType.endsWith(QLatin1String("blob")) || shape.columns[i].dataType == QLatin1String("varbinary"))
            return int(i);
    return -1;
}

ListPlan planPersonListWith(const std::shared_ptr<TADOConnection> &connection, int connections, const Lender &helpers,
                            const TableShape &shape, const HugeValues &huge)
{
    const QString table = QStringLiteral("person_image");
    ListPlan plan = planPersonRanges(connection, connections, helpers, shape);
    const int picture = personPictureColumn(shape);
    if (picture < 0)
        return plan;
    // SELECT * with its columns named, the picture's in its place.
    leaveOutHuge(plan, shape, shape.columns[size_t(picture)], table, QString(), QStringLiteral(" FROM person_image"),
                 picture, int(shape.columns.size()), huge, [&shape, picture](QString &sql, const QString &value) {
                     static const QString all = QStringLiteral("SELECT * FROM person_image");
                     if (!sql.startsWith(all))
                         return false;
                     QStringList columns;
                     for (size_t i = 0; i < shape.columns.size(); ++i)
                         columns << (int(i) == picture ? value : quotedName(shape.columns[i].name));
                     sql.replace(0, all.size(), QStringLiteral("SELECT %1 FROM person_image").arg(columns.join(QLatin1Char(','))));
                     return true;
                 });
    return plan;
}

// A list whose table is small by the server's estimate is read while its key query runs,
// instead of after it: the parts are even spans of an integer key's range, and the key query
// (over spans of the same width, so that its groups are the parts) goes over connections of its
// own. The guard then holds the measured list against the memory there was before the fetch,
// as soon as the key query is in, and stops the fetch when it does not fit.
class SizedAlongside
{
public:
    SizedAlongside() = default;
    SizedAlongside(const SizedAlongside &) = delete;
    SizedAlongside &operator=(const SizedAlongside &) = delete;
    // No key query outlives the list.
    ~SizedAlongside()
    {
        for (QFuture<std::shared_ptr<TADODataSet>> &f : m_pieces) {
            try {
                f.waitForFinished();
            } catch (...) {
                // The list failed before its size was needed.
            }
        }
    }

    // The estimated plan, its key query started; false where the list is read as before: the
    // key no integer, the table not small enough by far, or too few keys to cut.
    bool start(const std::shared_ptr<TADOConnection> &connection, const Estimate &estimate,
               const ConnectionFactory &newConnection, const PersonKey &key)
    {
        // The key query's answer is awaited while the list comes in: only where even four times
        // the estimate would fit, and the table holds no more than a part at most.
        if (!newConnection || !key.integer || !estimate.known() || estimate.dataLength > kMostPart)
            return false;
        const qint64 total = estimate.dataLength + estimate.rows * kRowWeight;
        ListPlan bound;
        bound.rows = 4 * estimate.rows;
        bound.bytes = 4 * estimate.dataLength;
        bound.largestRow = std::min<qint64>(bound.bytes, kMostPart);
        bound.ranges.push_back({{}, {}, bound.rows, bound.bytes + bound.rows * (kRowOverhead / 2)});
        m_available = memory::available();
        if (m_available >= 0 && neededMemory(bound) + kMargin > m_available)
            return false;
        const qint64 per = std::clamp<qint64>(total / (kListConnections * 8), kLeastPart, kMostPart);
        qint64 parts = std::min<qint64>((total + per - 1) / per, kMostParts);
        if (parts < 2)
            return false;

        const QString table = QStringLiteral("person_image");
        const QString name = quotedName(key.name);
        const std::optional<KeySpan> span = spanOf(connection, name, table);
        if (!span)
            return false;
        const long double width = span->width;
        parts = std::min<qint64>(parts, qint64(width) + 1);
        if (parts < 2)
            return false;
        m_span = *span;
        // Rounded down, so that the last bound lies within the key's range and never overflows;
        // the last part takes the rest.
        m_step = std::max<qlonglong>(1, qlonglong(width / parts));
        m_parts = parts;
        // Where part p begins.
        const auto startOf = [&](qsizetype p) { return m_span.at(qulonglong(p) * qulonglong(m_step)); };
        // Rows this short on average hold no long values, as a rule: their long columns are
        // fetched in blocks as well (a longer value makes its part run again row by row).
        constexpr qint64 kShortRow = 256, kGuessedLongest = 1000;
        const bool shortRows = estimate.dataLength <= kShortRow * std::max<qint64>(1, estimate.rows);
        m_plan.what = kPersonList;
        m_plan.byKey = true;
        // Room for the rows at once (the estimate is rough): a unique key has at most one row a
        // value of its range.
        m_plan.rows = estimate.rows + estimate.rows / 8;
        if (key.unique)
            m_plan.rows = std::max<qint64>(estimate.rows, std::min<qint64>(m_plan.rows, qint64(width) + 1));
        m_plan.bytes = estimate.dataLength;
        for (qint64 p = 0; p < parts; ++p) {
            PartQuery part;
            part.sql = kPersonQuery + QStringLiteral(" WHERE ") + rangeCondition(name, p, parts, startOf, part.parameters)
                + QLatin1Char(' ');
            part.rows = estimate.rows / parts;
            part.bytes = estimate.dataLength / parts;
            part.longestValue = shortRows ? kGuessedLongest : -1;
            m_plan.ranges.push_back(std::move(part));
        }

        // The key query in two pieces of whole parts, each over a connection of its own.
        const QString grouped = QStringLiteral("SELECT MIN(%1), COUNT(*), SUM(%2), MAX(%2) FROM %3 WHERE %4 GROUP BY (%1 - ?) DIV ? ORDER BY 1");
        const qint64 half = parts / 2;
        m_connection = connection;
        for (qsizetype piece = 0; piece < 2; ++piece) {
            QList<QVariant> parameters;
            const QString where = rangeCondition(name, piece, 2, [&](qsizetype) { return startOf(half); }, parameters);
            parameters << m_span.low << m_step;
            const QString sql = grouped.arg(name, key.sizes, table, where);
            m_queries.push_back({sql, parameters});
            m_pieces.push_back(exec::run(exec::Lane::Network, [newConnection, sql, parameters] {
                std::shared_ptr<TADOConnection> c;
                try {
                    c = newConnection();
                } catch (const EDatabaseError &) {
                    // A connection refused: the piece goes over the list's own once its parts are in.
                    return std::shared_ptr<TADODataSet>();
                }
                return query(c, sql, parameters);
            }));
        }
        return true;
    }

    const ListPlan &plan() const { return m_plan; }
    const ListPlan &measured() const { return m_measured; }

    // Once the key query is in (at once with `wait`): the measured plan, held against the memory
    // there was before the fetch. Throws the key query's error, or ENotEnoughMemory.
    void check(bool wait)
    {
        if (m_checked)
            return;
        for (QFuture<std::shared_ptr<TADODataSet>> &f : m_pieces)
            if (!wait && !f.isFinished())
                return;
        m_checked = true;
        m_measured = m_plan;
        m_measured.rows = 0;
        m_measured.bytes = 0;
        m_measured.largestRow = 0;
        m_measured.largestRows.assign(m_plan.ranges.size(), 0);
        for (PartQuery &part : m_measured.ranges) {
            part.rows = 0;
            part.bytes = 0;
        }
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            std::shared_ptr<TADODataSet> groups = m_pieces[i].result();
            if (!groups) {
                if (!wait) {
                    // Measured over the list's own connection once the parts are in.
                    m_checked = false;
                    return;
                }
                groups = query(m_connection, m_queries[i].first, m_queries[i].second);
            }
            for (qsizetype r = 0; r < groups->recordCount(); ++r) {
                // A group is one span of the key, and so lies within one part; keys put in after
                // MIN and MAX were read go with the first or the last.
                qint64 p = 0;
                if (!groups->isNull(r, 0))
                    p = std::clamp<qint64>(qint64(m_span.offsetOf(groups->value(r, 0)) / m_step), 0, m_parts - 1);
                const qint64 rows = groups->raw(r, 1).toLongLong(), bytes = groups->raw(r, 2).toLongLong(),
                             largest = groups->raw(r, 3).toLongLong();
                PartQuery &part = m_measured.ranges[size_t(p)];
                part.rows += rows;
                part.bytes += bytes + rows * (kRowOverhead / 2);
                m_measured.largestRows[size_t(p)] = std::max(m_measured.largestRows[size_t(p)], largest);
                m_measured.rows += rows;
                m_measured.bytes += bytes;
                m_measured.largestRow = std::max(m_measured.largestRow, largest);
            }
        }
        const qint64 needed = neededMemory(m_measured, kListConnections);
        if (m_available >= 0 && needed + kMargin > m_available)
            throw ENotEnoughMemory(m_plan.what, needed, m_available, false);
    }

private:
    std::vector<QFuture<std::shared_ptr<TADODataSet>>> m_pieces;
    std::vector<std::pair<QString, QList<QVariant>>> m_queries;
    std::shared_ptr<TADOConnection> m_connection;
    ListPlan m_plan;
    ListPlan m_measured;
    KeySpan m_span;
    qlonglong m_step = 1;
    qint64 m_parts = 0;
    qint64 m_available = -1;
    bool m_checked = false;
};

} // namespace

ListPlan planPersonList(const std::shared_ptr<TADOConnection> &connection, int connections, const HugeValues &huge)
{
    return planPersonListWith(connection, connections, {}, shapeOf(connection, QStringLiteral("person_image")), huge);
}

qint64 neededMemory(const ListPlan &plan, int connections)
{
    if (plan.rows < 0)
        return -1;
    const qint64 held = plan.bytes + plan.rows * kRowOverhead;
    // Connector/ODBC 3.1.15 stores a part's whole result before it hands over the first row,
    // one part per connection at once; and each connection's network buffer grows to hold the
    // longest row it has read and keeps that size while the connection stays open, so a huge
    // picture is there three times while it is copied: in that buffer, in the driver's result
    // and in the list. At most the costliest parts are held at once, one per connection.
    // With huge values read apart, a part's largest row comes without its picture (the part's
    // other rows weigh at most the rest of it), and each picture then costs the driver a chunk
    // at a time, in its stored result and in the network buffer, on its way into the list.
    const qint64 threshold = plan.apart ? plan.apart->huge.threshold : -1;
    std::vector<qint64> costs;
    for (size_t i = 0; i < plan.ranges.size(); ++i) {
        const qint64 bytes = std::max<qint64>(0, plan.ranges[i].bytes);
        const qint64 largest = std::max<qint64>(0, i < plan.largestRows.size() ? plan.largestRows[i] : plan.largestRow);
        if (threshold >= 0 && largest > threshold) {
            const qint64 rest = std::max<qint64>(0, bytes - largest);
            costs.push_back(rest + std::min(rest, threshold));
        } else {
            costs.push_back(bytes + largest);
        }
    }
    std::sort(costs.begin(), costs.end(), std::greater<>());
    const size_t holding = plan.byKey ? std::min<size_t>(size_t(std::max(1, connections)), costs.size()) : 1;
    qint64 driver = 0;
    for (size_t i = 0; i < holding && i < costs.size(); ++i)
        driver += costs[i];
    const qint64 whileRead = held + driver;
    const qint64 rowBuffer = std::max<qint64>(0, plan.largestRow);
    const qint64 chunk = plan.apart ? std::min(plan.apart->huge.chunk, rowBuffer) : 0;
    const qint64 whileApart = held + 2 * chunk;
    // Then the driver's results are gone, the list's own connection keeps its buffer unless the
    // list was read over a connection of its own (readerFor), and the check decodes beside it.
    const qint64 keptBuffer = rowBuffer > kMostPart ? 0 : plan.apart ? std::min(rowBuffer, std::max(threshold, chunk)) : rowBuffer;
    const qint64 whileChecked = held + keptBuffer + kCheckMemory;
    return std::max({whileRead, whileApart, whileChecked});
}

ListReport openPatientList(TADODataSet &target, const ConnectionFactory &newConnection,
                           const TADODataSet::FetchProgress &progress, const HugeValues &huge)
{
    useQuerySqlMode(*target.connection());
    const Estimate estimate = newConnection ? estimateOf(target.connection(), QStringLiteral("patient_image")) : Estimate();
    const bool ahead = estimate.likelyInParts();
    EarlyConnections early(ahead ? newConnection : ConnectionFactory(), kListConnections - 1);
    const ListPlan plan = planPatientListWith(target.connection(), kListConnections,
                                              ahead ? Lender([&early] { return early.lend(); }) : Lender(), huge, estimate.rows);
    return openList(target, plan, ahead ? early.factory() : newConnection, progress);
}

ListReport openPatientList(TADODataSet &target, const ConnectionFactory &newConnection,
                           const TADODataSet::FetchProgress &progress)
{
    return openPatientList(target, newConnection, progress, HugeValues());
}

ListReport openPersonList(TADODataSet &target, const ConnectionFactory &newConnection,
                          const TADODataSet::FetchProgress &progress)
{
    return openPersonList(target, newConnection, progress, HugeValues());
}

ListReport openPersonList(TADODataSet &target, const ConnectionFactory &newConnection,
                          const TADODataSet::FetchProgress &progress, const HugeValues &huge)
{
    useQuerySqlMode(*target.connection());
    const Estimate estimate = newConnection ? estimateOf(target.connection(), QStringLiteral("person_image")) : Estimate();
    const bool ahead = newConnection && estimate.likelyInParts();
    EarlyConnections early(ahead ? newConnection : ConnectionFactory(), kListConnections - 1);
    const TableShape shape = shapeOf(target.connection(), QStringLiteral("person_image"));
    if (ahead) {
        if (const std::optional<PersonKey> key = personKeyOf(shape)) {
            SizedAlongside sized;
            if (estimate.dataLength <= huge.threshold && sized.start(target.connection(), estimate, newConnection, *key)) {
                ListReport report = openList(target, sized.plan(), early.factory(), progress,
                                             [&sized](bool wait) { sized.check(wait); });
                report.expectedRows = sized.measured().rows;
                report.expectedBytes = sized.measured().bytes;
                return report;
            }
        }
    }
    const ListPlan plan = planPersonListWith(target.connection(), kListConnections,
                                             ahead ? Lender([&early] { return early.lend(); }) : Lender(), shape, huge);
    return openList(target, plan, ahead ? early.factory() : newConnection, progress);
}

} // namespace clinical
