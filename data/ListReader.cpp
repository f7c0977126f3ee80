#include "data/ListReader.h"

#include <algorithm>
#include <functional>
#include <new>

#include <malloc.h>

#include "data/ClinicalQueries.h"
#include "db/ConnectionGroup.h"
#include "db/DatabaseError.h"
#include "db/MemoryBudget.h"
#include "db/TADOConnection.h"

namespace clinical {

namespace {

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
    auto ds = std::make_shared<TADODataSet>();
    ds->setConnection(connection);
    ds->setCommandText(sql);
    ds->setParameters(parameters);
    ds->open();
    return ds;
}

QString quotedName(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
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
        g.rows = ds.text(r, 1).toLongLong();
        g.bytes = ds.text(r, 2).toLongLong();
        g.largest = ds.fieldCount() > 3 ? ds.text(r, 3).toLongLong() : g.bytes;
        rows += g.rows;
        bytes += g.bytes;
        largest = std::max(largest, g.largest);
        groups.push_back(std::move(g));
    }
    return usable;
}

// Cuts the groups into parts of similar weight; each part is `base` with its key range added
// where `whereAt` says, and the NULL keys go with the first part.
std::vector<RangeQuery> cut(const std::vector<Group> &groups, int connections, const QString &base, qsizetype whereAt,
                            const QString &key, std::vector<qint64> &largestRows)
{
    qint64 total = 0;
    for (const Group &g : groups)
        total += g.bytes + g.rows * kRowWeight;
    const qint64 per = std::clamp<qint64>(total / std::max(1, connections * 8), kLeastPart, kMostPart);
    const qsizetype wanted = qsizetype(std::min<qint64>((total + per - 1) / per, kMostParts));
    std::vector<RangeQuery> parts;
    if (wanted <= 1 || groups.size() < 2)
        return parts;

    // Where each part begins: the index of its first group.
    std::vector<size_t> starts = {0};
    qint64 sum = 0;
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
        sum += groups[i].bytes + groups[i].rows * kRowWeight;
        if (qsizetype(starts.size()) < wanted && sum >= per * qint64(starts.size()) && !groups[i + 1].key.isNull())
            starts.push_back(i + 1);
    }
    if (starts.size() < 2)
        return parts;
    const QString head = base.left(whereAt), tail = base.mid(whereAt);
    for (size_t p = 0; p < starts.size(); ++p) {
        RangeQuery part;
        const size_t end = p + 1 < starts.size() ? starts[p + 1] : groups.size();
        qint64 largest = 0;
        for (size_t i = starts[p]; i < end; ++i) {
            part.rows += groups[i].rows;
            part.bytes += groups[i].bytes + groups[i].rows * (kRowOverhead / 2);
            largest = std::max(largest, groups[i].largest);
        }
        largestRows.push_back(largest);
        QString condition;
        if (p == 0) {
            condition = QStringLiteral("(%1 IS NULL OR %1 < ?)").arg(key);
            part.parameters = {groups[starts[1]].key};
        } else if (p + 1 == starts.size()) {
            condition = QStringLiteral("%1 >= ?").arg(key);
            part.parameters = {groups[starts[p]].key};
        } else {
            condition = QStringLiteral("%1 >= ? AND %1 < ?").arg(key);
            part.parameters = {groups[starts[p]].key, groups[starts[p + 1]].key};
        }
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

// The plan from a key query's result: its parts when the key can be cut, else the list's own
// query as one part, its size known either way.
ListPlan planFrom(const QString &what, const TADODataSet &keys, int connections, const QString &base,
                  qsizetype whereAt, const QString &key, bool cuttable = true)
{
    ListPlan plan = plainPlan(what, base);
    std::vector<Group> groups;
    const bool usable = readGroups(keys, groups, plan.rows, plan.bytes, plan.largestRow);
    plan.ranges.front().rows = plan.rows;
    plan.ranges.front().bytes = plan.bytes + plan.rows * (kRowOverhead / 2);
    if (!usable || !cuttable)
        return plan;
    plan.largestRows = {plan.largestRow};
    std::vector<qint64> largestRows;
    std::vector<RangeQuery> parts = cut(groups, connections, base, whereAt, key, largestRows);
    if (!parts.empty()) {
        plan.ranges = std::move(parts);
        plan.largestRows = std::move(largestRows);
        plan.byKey = true;
    }
    return plan;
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

// After each list the memory the driver freed goes back to the system: malloc keeps what was
// freed at the top of each thread's heap up to a threshold that grows to 64 MB once a large
// block (a window's backing store on a real display, say) has been freed, which kept some
// 130 MB of the driver's copy of A's pictures after Show on X11 and not offscreen.
ListReport openList(TADODataSet &target, const ListPlan &plan, const ConnectionFactory &newConnection,
                    const TADODataSet::FetchProgress &progress)
{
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
            if (!plan.byKey && reader == target.connection()) {
                target.setFetchProgress(progress);
                target.open();
                target.setFetchProgress({});
                malloc_trim(0);
                return report;
            }
            if (!plan.byKey) {
                TADODataSet whole;
                whole.setConnection(std::move(reader));
                whole.setCommandText(target.commandText());
                whole.setParameters(target.parameters());
                whole.setExpectedSize(target.expectedRecordCount(), plan.ranges.front().bytes);
                whole.setFetchProgress(progress);
                whole.open();
                target.append(whole);
                malloc_trim(0);
                return report;
            }
            RangeReadOptions options;
            options.connections = kListConnections;
            options.progress = progress;
            const RangeReadReport read = readRanges(
                plan.ranges, std::move(reader), newConnection,
                [&target](qsizetype, TADODataSet &part) { target.append(part); }, options);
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

ListPlan planPatientList(const std::shared_ptr<TADOConnection> &connection, int connections)
{
    const auto keys = query(connection, QStringLiteral("SELECT hn, COUNT(*), SUM(IFNULL(LENGTH(image), 0) + "
                                                       "IFNULL(LENGTH(image_name), 0)), MAX(IFNULL(LENGTH(image), 0) + "
                                                       "IFNULL(LENGTH(image_name), 0)) FROM patient_image "
                                                       "GROUP BY hn ORDER BY hn"));
    // Without an index that begins with hn each part would read the whole table: then the list
    // stays one query, its size still known for the memory guard.
    const auto indexed = query(connection, QStringLiteral("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE "
                                                          "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'patient_image' "
                                                          "AND SEQ_IN_INDEX = 1 AND COLUMN_NAME = 'hn'"));
    return planFrom(kPatientList, *keys, connections, kPatientQuery, kPatientQuery.lastIndexOf(QLatin1String("ORDER BY")),
                    QStringLiteral("pimg.hn"), indexed->text(0, 0).toLongLong() > 0);
}

ListPlan planPersonList(const std::shared_ptr<TADOConnection> &connection, int connections)
{
    const auto columns = query(connection, QStringLiteral("SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS WHERE "
                                                          "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'person_image' "
                                                          "ORDER BY ORDINAL_POSITION"));
    if (columns->recordCount() == 0)
        return plainPlan(kPersonList, kPersonQuery);
    const QString first = columns->text(0, 0);
    // A key: an index that is unique and made of the first column alone.
    const auto indexes = query(connection, QStringLiteral("SELECT INDEX_NAME, MAX(NON_UNIQUE), COUNT(*), MAX(COLUMN_NAME) "
                                                          "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                                                          "DATABASE() AND TABLE_NAME = 'person_image' GROUP BY INDEX_NAME"));
    bool keyed = false;
    for (qsizetype r = 0; r < indexes->recordCount() && !keyed; ++r)
        keyed = indexes->text(r, 1) == QLatin1String("0") && indexes->text(r, 2) == QLatin1String("1")
            && indexes->text(r, 3).compare(first, Qt::CaseInsensitive) == 0;
    if (!keyed)
        return plainPlan(kPersonList, kPersonQuery);
    // Strings and binary values by their length; a number or a date, whose length the server
    // would have to write out as text first, counts as kShortValue.
    static const QStringList measured = {
        QStringLiteral("char"),     QStringLiteral("varchar"),    QStringLiteral("tinytext"), QStringLiteral("text"),
        QStringLiteral("mediumtext"), QStringLiteral("longtext"), QStringLiteral("binary"),   QStringLiteral("varbinary"),
        QStringLiteral("tinyblob"), QStringLiteral("blob"),       QStringLiteral("mediumblob"), QStringLiteral("longblob"),
        QStringLiteral("enum"),     QStringLiteral("set"),        QStringLiteral("json")};
    QStringList lengths;
    int shortValues = 0;
    for (qsizetype r = 0; r < columns->recordCount(); ++r) {
        if (measured.contains(columns->text(r, 1).toLower()))
            lengths << QStringLiteral("IFNULL(LENGTH(%1), 0)").arg(quotedName(columns->text(r, 0)));
        else
            ++shortValues;
    }
    lengths << QString::number(qint64(shortValues) * kShortValue);
    const QString key = quotedName(first);
    const QString sizes = lengths.join(QLatin1String(" + "));
    static const QStringList integers = {QStringLiteral("tinyint"), QStringLiteral("smallint"), QStringLiteral("mediumint"),
                                         QStringLiteral("int"), QStringLiteral("bigint")};
    if (integers.contains(columns->text(0, 1).toLower())) {
        // A number: the server adds the sizes up in 64 equal spans of the key, so that a list
        // of a million keys is told in 64 rows, not a million.
        const auto span = query(connection, QStringLiteral("SELECT MIN(%1), MAX(%1) FROM person_image").arg(key));
        if (span->recordCount() == 1 && !span->isNull(0, 0)) {
            const QVariant low = span->value(0, 0), high = span->value(0, 1);
            const bool isUnsigned = low.typeId() == QMetaType::ULongLong;
            const long double width = isUnsigned ? (long double)(high.toULongLong()) - (long double)(low.toULongLong())
                                                 : (long double)(high.toLongLong()) - (long double)(low.toLongLong());
            if (width < 9.0e18L) {
                const qlonglong step = qlonglong(width / 64) + 1;
                const auto buckets = query(connection,
                                           QStringLiteral("SELECT MIN(%1), COUNT(*), SUM(%2), MAX(%2) FROM person_image "
                                                          "GROUP BY (%1 - ?) DIV ? ORDER BY 1").arg(key, sizes),
                                           {low, step});
                return planFrom(kPersonList, *buckets, connections, kPersonQuery, kPersonQuery.size(), key);
            }
        }
    }
    // The key is unique: one row a key, no grouping (which would cost the server a sort).
    const auto keys = query(connection, QStringLiteral("SELECT %1, 1, %2 FROM person_image ORDER BY %1").arg(key, sizes));
    return planFrom(kPersonList, *keys, connections, kPersonQuery, kPersonQuery.size(), key);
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
    std::vector<qint64> costs;
    for (size_t i = 0; i < plan.ranges.size(); ++i)
        costs.push_back(std::max<qint64>(0, plan.ranges[i].bytes)
                        + std::max<qint64>(0, i < plan.largestRows.size() ? plan.largestRows[i] : plan.largestRow));
    std::sort(costs.begin(), costs.end(), std::greater<>());
    const size_t holding = plan.byKey ? std::min<size_t>(size_t(std::max(1, connections)), costs.size()) : 1;
    qint64 driver = 0;
    for (size_t i = 0; i < holding && i < costs.size(); ++i)
        driver += costs[i];
    const qint64 whileRead = held + driver;
    // Then the driver's results are gone, the list's own connection keeps its buffer unless the
    // list was read over a connection of its own (readerFor), and the check decodes beside it.
    const qint64 rowBuffer = std::max<qint64>(0, plan.largestRow);
    const qint64 whileChecked = held + (rowBuffer > kMostPart ? 0 : rowBuffer) + kCheckMemory;
    return std::max(whileRead, whileChecked);
}

ListReport openPatientList(TADODataSet &target, const ConnectionFactory &newConnection,
                           const TADODataSet::FetchProgress &progress)
{
    useQuerySqlMode(*target.connection());
    return openList(target, planPatientList(target.connection()), newConnection, progress);
}

ListReport openPersonList(TADODataSet &target, const ConnectionFactory &newConnection,
                          const TADODataSet::FetchProgress &progress)
{
    useQuerySqlMode(*target.connection());
    return openList(target, planPersonList(target.connection()), newConnection, progress);
}

} // namespace clinical
