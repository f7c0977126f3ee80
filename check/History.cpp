/*
 * Keeps what earlier checks found for each picture in one SQLite file, so that a run can tell its
 * rows as new, changed, unchanged or vanished. A run is a single transaction: open begins it,
 * commit ends it and abandon rolls it back. In between, match compares each range of rows with the
 * table, record stores the verdicts of new and changed ones, and vanished and countList close a
 * list once all its ranges are matched. A row met by the run carries m_run in last_run, and
 * vanished goes by what lacks it. The first statement that fails sets m_error, after which
 * statement gives out nothing and commit rolls back.
 */
#include "check/History.h"

#include <atomic>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Stored in the file as user_version. Raising it needs one more entry in kMigrations.
constexpr int kSchemaVersion = 1;
// Written into meta of a new file and compared at each open, so changing this text makes existing
// histories refused.
const QString kApplication = QStringLiteral("orvane-check history");

// How each schema version becomes the next, applied in the run's transaction: entry v takes a
// file of version v to v + 1. Version 1 is the first.
const QStringList kMigrations[] = {
    // 0 → 1: a new file.
    {QStringLiteral("CREATE TABLE meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)"),
     QStringLiteral("CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT, part INTEGER NOT NULL, "
                    "parts INTEGER NOT NULL, mode TEXT NOT NULL)"),
     QStringLiteral("CREATE TABLE run_lists (run INTEGER NOT NULL REFERENCES runs (id), list TEXT NOT NULL, "
                    "rows INTEGER NOT NULL, decoded INTEGER NOT NULL, problems INTEGER NOT NULL, new INTEGER NOT NULL, "
                    "changed INTEGER NOT NULL, unchanged INTEGER NOT NULL, vanished INTEGER NOT NULL, "
                    "verdicts_changed INTEGER NOT NULL, PRIMARY KEY (run, list))"),
     QStringLiteral("CREATE TABLE pictures (list TEXT NOT NULL, key TEXT NOT NULL, key_null INTEGER NOT NULL, "
                    "image_name TEXT NOT NULL, name_null INTEGER NOT NULL, occurrence INTEGER NOT NULL, "
                    "part INTEGER NOT NULL, length INTEGER, digest TEXT, state INTEGER NOT NULL, format INTEGER NOT NULL, "
                    "width INTEGER NOT NULL, height INTEGER NOT NULL, problem TEXT NOT NULL, verdict TEXT NOT NULL, "
                    "reason TEXT NOT NULL, stored_width INTEGER, stored_height INTEGER, first_seen TEXT NOT NULL, "
                    "last_checked TEXT NOT NULL, last_run INTEGER NOT NULL, "
                    "PRIMARY KEY (list, key_null, key, name_null, image_name, occurrence))"),
     QStringLiteral("CREATE INDEX pictures_by_part ON pictures (list, part, last_run)")},
};
// begin indexes kMigrations by version up to kSchemaVersion - 1, so a missing entry would be read
// past the end.
static_assert(std::size(kMigrations) == kSchemaVersion);

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// A missing value becomes a typed NULL, which keeps it apart from a real 0, such as an empty
// picture's length.
QVariant optional(const std::optional<qlonglong> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::LongLong));
}

// A text that is never NULL: SQLite takes a null QString for NULL.
QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// The way back from optional(): toLongLong() alone would turn NULL into 0.
std::optional<qlonglong> optionalOf(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<qlonglong>(v.toLongLong());
}

// The key columns' values of a row, in the primary key's order after the list.
QList<QVariant> identity(const QString &list, const History::Listed &row)
{
    // SQLite counts NULLs in a key as different from each other, so a NULL is stored as empty text
    // with its flag at 1: a NULL key gives "" and 1, an empty key "" and 0. The occurrence, last
    // in the primary key, is added by record.
    return {list, row.keyNull ? text({}) : text(row.key), int(row.keyNull), row.nameNull ? text({}) : text(row.name),
            int(row.nameNull)};
}

// Joins key and name with their NULL flags into one hash key: key 12 and name a.jpg give 012, the
// character U+0001, then 0a.jpg. The key's text goes in even when the flag says NULL, and the
// table holds empty text there, so a listed NULL must come with empty text to meet its stored row.
QString groupOf(bool keyNull, const QString &key, bool nameNull, const QString &name)
{
    return QString(QChar(keyNull ? u'1' : u'0')) + key + QChar(1) + QChar(nameNull ? u'1' : u'0') + name;
}

// Both must agree. A NULL picture has no length and is stored with a NULL digest, read back as
// empty, so it equals another NULL picture with an empty digest but not a picture of length 0.
bool sameContent(const History::Listed &row, const History::Kept &kept)
{
    return row.length == kept.length && row.digest == kept.digest;
}

} // namespace

History::History()
{
    // Qt keeps connections by name for the whole process, and adding a name twice replaces the
    // first. The counter gives each History its own.
    static std::atomic<int> serial{0};
    m_connection = QStringLiteral("orvane-history-%1").arg(++serial);
}

// A run that was not committed is rolled back here, so an early return in the caller leaves the
// file as it was.
History::~History()
{
    if (m_open)
        abandon();
}

QString History::markName(Mark mark)
{
    switch (mark) {
    case Mark::New:
        return QStringLiteral("new");
    case Mark::Changed:
        return QStringLiteral("changed");
    case Mark::Unchanged:
        return QStringLiteral("unchanged");
    case Mark::Vanished:
        break;
    }
    return QStringLiteral("vanished");
}

// Only words the message: it neither sets m_error nor rolls back. The callers of begin and
// compareDatabase do the rolling back when they get a text.
QString History::fail(const QString &what, const QString &why)
{
    return QStringLiteral("the history \"%1\" %2: %3").arg(m_file, what, why);
}

// The pointer belongs to m_statements and holds until commit or abandon clears it. Null means that
// this or an earlier statement failed, with the reason in m_error.
QSqlQuery *History::statement(const QString &sql)
{
    // The first error is kept, and nothing more is written on top of a run that can no longer be
    // committed.
    if (!m_error.isEmpty())
        return nullptr;
    // Each statement is prepared once a run: a run makes one or two per row.
    auto at = m_statements.find(sql);
    // The SQL text is the cache key, so lists with a different number of question marks are
    // separate statements. match uses fixed batch sizes for that reason: only a last, shorter
    // batch adds a new text.
    if (at == m_statements.end()) {
        auto q = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        q->setForwardOnly(true);
        if (!q->prepare(sql)) {
            m_error = QStringLiteral("cannot use the history \"%1\": %2").arg(m_file, q->lastError().databaseText());
            return nullptr;
        }
        at = m_statements.emplace(sql, std::move(q)).first;
    }
    return at->second.get();
}

// Values are bound by position, so their order must be that of the question marks in the SQL.
bool History::exec(const QString &sql, const QList<QVariant> &values)
{
    QSqlQuery *q = statement(sql);
    if (!q)
        return false;
    for (const QVariant &v : values)
        q->addBindValue(v);
    if (!q->exec()) {
        m_error = QStringLiteral("cannot write the history \"%1\": %2").arg(m_file, q->lastError().databaseText());
        return false;
    }
    // Ends the result but keeps the statement prepared for its next use.
    q->finish();
    return true;
}

// Returns an empty text when the run has begun, otherwise the reason. What can be told from the
// file and its folder is refused before anything is made or opened.
QString History::open(const QString &file, int part, int parts, bool full)
{
    m_file = file;
    m_part = part;
    m_parts = parts;
    m_error.clear();
    const QFileInfo info(file);
    if (info.exists() && !info.isFile())
        return QStringLiteral("the history \"%1\" is not a file").arg(file);
    // Marked read-only is read-only, for root as well.
    constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.exists() && (!info.isWritable() || !(info.permissions() & anyWrite)))
        return QStringLiteral("the history \"%1\" cannot be written (read-only); it was left as it was").arg(file);
    // The journal that keeps the file whole through a failed run lives beside it.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir() || !folder.isWritable() || !(folder.permissions() & anyWrite))
        return QStringLiteral("the history \"%1\" cannot be written: its folder %2 %3")
            .arg(file, info.absolutePath(), folder.isDir() ? QStringLiteral("is read-only") : QStringLiteral("does not exist"));
    // Made here rather than by SQLite, which would use its default permissions. O_EXCL fails if a
    // file has appeared since the check, so m_created is set only for a file this run made, the
    // only kind abandon may delete. The empty file is a valid SQLite database of version 0.
    if (!info.exists()) {
        // Keys and names of patients: readable by the owner alone.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return QStringLiteral("cannot make the history \"%1\": %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        m_created = true;
    }

    // begin returns from many places without cleaning up. The rollback is done here because its
    // local database and query objects must be gone before abandon removes the connection.
    const QString why = begin(full);
    if (!why.isEmpty())
        abandon();
    return why;
}

QString History::begin(bool full)
{
    const QString &file = m_file;
    const int part = m_part, parts = m_parts;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(file);
        // Another run holding the file: said at once rather than waited for.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
        // Set before opening, so that abandon also removes a connection that was added but could
        // not be opened.
        m_open = true;
        if (!db.open())
            return fail(QStringLiteral("cannot be opened"), db.lastError().text());
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // Deleted rows' bytes overwritten (they are patients' keys), and no free pages kept at the
    // end of a run (an empty file only; it cannot be set in a transaction): SQLite does not
    // journal free pages it reuses, so without this a run rolled back would leave the file
    // the same in content but not byte for byte.
    q.exec(QStringLiteral("PRAGMA secure_delete = ON"));
    if (QFileInfo(file).size() == 0)
        q.exec(QStringLiteral("PRAGMA auto_vacuum = FULL"));
    // IMMEDIATE takes the write lock now, so a second run fails here and not at its first write.
    // The version and the tables read below can't be changed by others before this run ends.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const QString why = q.lastError().databaseText();
        // The cases are told apart by SQLite's own message texts, and a text that fits none falls
        // to the general answer.
        if (why.contains(QLatin1String("locked")) || why.contains(QLatin1String("busy")))
            return fail(QStringLiteral("is in use by another program"), why);
        if (why.contains(QLatin1String("not a database")))
            return fail(QStringLiteral("is not an orvane-check history"), why);
        if (why.contains(QLatin1String("readonly")))
            return fail(QStringLiteral("cannot be written (read-only)"), why);
        return fail(QStringLiteral("cannot be used"), why);
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(QStringLiteral("cannot be read"), q.lastError().databaseText());
    const int version = q.value(0).toInt();
    q.finish();
    if (version > kSchemaVersion)
        return fail(QStringLiteral("cannot be used"),
                    QStringLiteral("it was written by a newer orvane-check (its schema is version %1; this one knows "
                                   "versions up to %2)")
                        .arg(version)
                        .arg(kSchemaVersion));
    // Version 0 is what a new file has, but also any SQLite database that never set its version.
    // Only one without tables is taken as new, so that another program's database doesn't get
    // these tables.
    if (version == 0) {
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) || !q.next())
            return fail(QStringLiteral("cannot be read"), q.lastError().databaseText());
        if (q.value(0).toInt() > 0)
            return fail(QStringLiteral("is not an orvane-check history"),
                        QStringLiteral("it is an SQLite database of something else"));
        q.finish();
    }
    // A file of version 0 goes through every entry in turn, and one already at kSchemaVersion
    // through none.
    for (int v = version; v < kSchemaVersion; ++v)
        for (const QString &statement : kMigrations[v])
            if (!q.exec(statement))
                return fail(QStringLiteral("cannot be brought up to date"), q.lastError().databaseText());
    if (version < kSchemaVersion) {
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
            return fail(QStringLiteral("cannot be brought up to date"), q.lastError().databaseText());
        if (version == 0
            && !(exec(QStringLiteral("INSERT INTO meta VALUES ('application', ?)"), {kApplication})
                 && exec(QStringLiteral("INSERT INTO meta VALUES ('digest', 'SHA-1')"))))
            return m_error;
    }
    if (!q.exec(QStringLiteral("SELECT name, value FROM meta")))
        return fail(QStringLiteral("is not an orvane-check history"), q.lastError().databaseText());
    std::map<QString, QString> meta;
    while (q.next())
        meta[q.value(0).toString()] = q.value(1).toString();
    q.finish();
    // A missing application row reads as an empty text here and is refused like a wrong one.
    if (meta[QStringLiteral("application")] != kApplication)
        return fail(QStringLiteral("is not an orvane-check history"), QStringLiteral("it is an SQLite database of something else"));
    const auto kept = meta.find(QStringLiteral("parts"));
    // The number of parts is fixed by the first run. With another split, rows that now fall to a
    // different part would not be met by this one and would be reported and deleted as vanished. A
    // file begun with 4 parts and opened for the whole lists is refused with the hint to give
    // --part K/4.
    if (kept != meta.end() && kept->second.toInt() != parts)
        return fail(parts == 1 ? QStringLiteral("cannot be used for a check of the whole lists")
                               : QStringLiteral("cannot be used for --part %1/%2").arg(part).arg(parts),
                    kept->second == QLatin1String("1")
                        ? QStringLiteral("it keeps the whole lists; leave --part out, or use another history file")
                        : QStringLiteral("it keeps the lists in %1 parts; give --part K/%1, or use another history file")
                              .arg(kept->second));
    if (kept == meta.end() && !exec(QStringLiteral("INSERT INTO meta VALUES ('parts', ?)"), {QString::number(parts)}))
        return m_error;
    // One time for the whole run: first_seen and last_checked take this value, not the moment of
    // each write.
    m_started = now();
    if (!exec(QStringLiteral("INSERT INTO runs (started, part, parts, mode) VALUES (?, ?, ?, ?)"),
              {m_started, part, parts, full ? QStringLiteral("full") : QStringLiteral("incremental")}))
        return m_error;
    // Gives the id of the last insert on this connection, so no other insert may come between it
    // and the one into runs.
    if (!q.exec(QStringLiteral("SELECT last_insert_rowid()")) || !q.next())
        return fail(QStringLiteral("cannot be written"), q.lastError().databaseText());
    m_run = q.value(0).toLongLong();
    return {};
}

// Call it after open and before the first match. A refusal ends the run, and the History is then
// closed.
QString History::checkDatabase(const QString &database)
{
    const QString why = compareDatabase(database);
    if (!why.isEmpty())
        abandon();
    return why;
}

// The first run keeps the name, later ones must give exactly the same text. The query lives only
// in this function, so it is gone when checkDatabase abandons.
QString History::compareDatabase(const QString &database)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE name = 'database'")))
        return fail(QStringLiteral("cannot be read"), q.lastError().databaseText());
    if (q.next()) {
        const QString kept = q.value(0).toString();
        q.finish();
        if (kept != database)
            return fail(QStringLiteral("cannot be used"),
                        QStringLiteral("it keeps the pictures of the database \"%1\", not of \"%2\"").arg(kept, database));
        return {};
    }
    q.finish();
    if (!exec(QStringLiteral("INSERT INTO meta VALUES ('database', ?)"), {database}))
        return m_error;
    return {};
}

// The result has one Match for each row, at the same index. If reading fails, it returns early
// with default entries and m_error set, so the marks mean nothing then and commit will refuse.
std::vector<History::Match> History::match(const QString &list, const std::vector<Listed> &rows)
{
    std::vector<Match> out(rows.size());
    // The rows of the range by who they are, each group in the server's order.
    QHash<QString, std::vector<size_t>> groups;
    // QHash has no order of its own; this keeps the groups in the order they were first met.
    std::vector<QString> order;
    for (size_t i = 0; i < rows.size(); ++i) {
        auto &members = groups[groupOf(rows[i].keyNull, rows[i].key, rows[i].nameNull, rows[i].name)];
        if (members.empty())
            order.push_back(groupOf(rows[i].keyNull, rows[i].key, rows[i].nameNull, rows[i].name));
        members.push_back(i);
    }

    // What the history holds for the range's keys, a few hundred keys a statement.
    struct Held
    {
        qint64 rowid = 0;
        qint64 lastRun = 0;
        Kept kept;
    };
    QHash<QString, std::vector<Held>> held;
    QStringList keys;
    bool nullKey = false;
    {
        // Each key is asked for once, however many rows share it. A key that fell into two batches
        // would have its stored rows loaded twice.
        QSet<QString> seen;
        for (const Listed &r : rows) {
            if (r.keyNull)
                nullKey = true;
            else if (!seen.contains(r.key)) {
                seen.insert(r.key);
                keys << r.key;
            }
        }
    }
    const QString columns = QStringLiteral("SELECT rowid, key_null, key, name_null, image_name, occurrence, length, digest, state, "
                                           "format, width, height, problem, stored_width, stored_height, verdict, last_run "
                                           "FROM pictures WHERE list = ? AND ");
    // Loads every stored row of the keys asked for, in any part and under any image name. Groups
    // that the range doesn't contain stay in held, unused.
    auto load = [&](const QString &condition, const QList<QVariant> &values) {
        QSqlQuery *q = statement(columns + condition);
        if (!q)
            return false;
        q->addBindValue(list);
        for (const QVariant &v : values)
            q->addBindValue(v);
        if (!q->exec()) {
            m_error = QStringLiteral("cannot read the history \"%1\": %2").arg(m_file, q->lastError().databaseText());
            return false;
        }
        while (q->next()) {
            Held h;
            h.rowid = q->value(0).toLongLong();
            const QString who = groupOf(q->value(1).toBool(), q->value(2).toString(), q->value(3).toBool(), q->value(4).toString());
            Kept &k = h.kept;
            k.occurrence = q->value(5).toLongLong();
            k.length = optionalOf(q->value(6));
            k.digest = q->value(7).toByteArray();
            k.info.state = pictures::State(q->value(8).toInt());
            k.info.format = pictures::Format(q->value(9).toInt());
            k.info.width = q->value(10).toInt();
            k.info.height = q->value(11).toInt();
            // The size isn't stored apart from the length; a NULL picture counts as 0 bytes.
            k.info.bytes = k.length.value_or(0);
            k.info.problem = q->value(12).toString();
            k.storedWidth = optionalOf(q->value(13));
            k.storedHeight = optionalOf(q->value(14));
            k.verdict = q->value(15).toString();
            h.lastRun = q->value(16).toLongLong();
            held[who].push_back(std::move(h));
        }
        q->finish();
        return true;
    };
    // Rows with a NULL key are stored with empty text and can't be told by key alone, so they are
    // fetched by their flag.
    if (nullKey && !load(QStringLiteral("key_null = 1"), {}))
        return out;
    // Bounds the bound values of one statement. 450 keys are read as 200, 200 and 50.
    constexpr qsizetype kKeysAtOnce = 200;
    for (qsizetype from = 0; from < keys.size(); from += kKeysAtOnce) {
        const QStringList some = keys.mid(from, kKeysAtOnce);
        QList<QVariant> values;
        for (const QString &k : some)
            values << text(k);
        QStringList marks(some.size(), QStringLiteral("?"));
        if (!load(QStringLiteral("key_null = 0 AND key IN (%1)").arg(marks.join(QLatin1String(", "))), values))
            return out;
    }

    std::vector<qint64> claimed;
    for (const QString &who : order) {
        const std::vector<size_t> &members = groups[who];
        std::vector<Held> kept = held.take(who);
        // The query gives no order, and the pairing of changed rows below goes by occurrence.
        std::sort(kept.begin(), kept.end(), [](const Held &a, const Held &b) { return a.kept.occurrence < b.kept.occurrence; });
        // One past the highest occurrence, not the number of rows: with 0 and 2 left after 1
        // vanished, the next is 3, where a count would give 2 again and break the primary key. It
        // sees only what is in the table, so new rows must be recorded before match meets the same
        // key and name again.
        qint64 nextOccurrence = 0;
        for (const Held &h : kept)
            nextOccurrence = qMax(nextOccurrence, h.kept.occurrence + 1);
        std::vector<bool> taken(kept.size(), false);
        // A key can go on into the next range. Rows that an earlier range claimed or recorded
        // already have a partner and must not get a second.
        for (size_t k = 0; k < kept.size(); ++k)
            taken[k] = kept[k].lastRun == m_run; // already this run's
        // Rows without equal content wait until all equal ones are paired; otherwise a changed row
        // could take the stored row of an unchanged twin.
        std::vector<size_t> unmatched;
        // The same content is the same picture, wherever the server puts it among its twins.
        for (size_t i : members) {
            bool found = false;
            for (size_t k = 0; k < kept.size() && !found; ++k)
                if (!taken[k] && sameContent(rows[i], kept[k].kept)) {
                    taken[k] = found = true;
                    // The stored facts are copied and not moved, since kept is still compared with
                    // the group's other rows.
                    out[i] = {Mark::Unchanged, kept[k].kept.occurrence, kept[k].rowid, kept[k].kept};
                    claimed.push_back(kept[k].rowid);
                    // The stored size is the table's now, whatever the picture.
                    if (rows[i].storedWidth != kept[k].kept.storedWidth || rows[i].storedHeight != kept[k].kept.storedHeight)
                        exec(QStringLiteral("UPDATE pictures SET stored_width = ?, stored_height = ? WHERE rowid = ?"),
                             {optional(rows[i].storedWidth), optional(rows[i].storedHeight), kept[k].rowid});
                }
            if (!found)
                unmatched.push_back(i);
        }
        // The rest are paired in order. Stored A, B, C at 0, 1, 2 and listed C, X, Y, Z: C is
        // unchanged at 2, X changed at 0, Y changed at 1, and Z finds nothing left and is new at
        // 3.
        size_t k = 0;
        for (size_t i : unmatched) {
            while (k < kept.size() && taken[k])
                ++k;
            if (k < kept.size()) {
                taken[k] = true;
                out[i] = {Mark::Changed, kept[k].kept.occurrence, kept[k].rowid, kept[k].kept};
                // Claimed, so not vanished; its new facts follow with its verdict.
                claimed.push_back(kept[k].rowid);
            } else {
                // There is no stored row yet, so the rowid is 0, and record inserts because of the
                // mark.
                out[i] = {Mark::New, nextOccurrence++, 0, std::nullopt};
            }
        }
    }
    // The claims are stamped before match returns, because the next range and vanished both go by
    // last_run. 1200 claims are written as 500, 500 and 200.
    constexpr size_t kRowsAtOnce = 500;
    for (size_t from = 0; from < claimed.size(); from += kRowsAtOnce) {
        const size_t n = qMin(kRowsAtOnce, claimed.size() - from);
        QList<QVariant> values = {m_run, m_part, m_started};
        for (size_t i = from; i < from + n; ++i)
            values << claimed[i];
        const QStringList marks(qsizetype(n), QStringLiteral("?"));
        exec(QStringLiteral("UPDATE pictures SET last_run = ?, part = ?, last_checked = ? WHERE rowid IN (%1)")
                 .arg(marks.join(QLatin1String(", "))),
             values);
    }
    return out;
}

// Takes the Match that this run's match gave for the same row. Unchanged rows don't need it, as
// match has stamped them already.
void History::record(const QString &list, const Listed &row, const Match &match, const pictures::Info &info,
                     const QString &verdict, const QString &reason)
{
    // Both statements below use these eleven values in this order, so a column added here must go
    // into both. A NULL picture gets a NULL digest, whatever the row holds.
    const QList<QVariant> facts = {optional(row.length), row.length ? QVariant(QString::fromLatin1(row.digest)) : QVariant(QMetaType(QMetaType::QString)),
                                   int(info.state), int(info.format), info.width, info.height, text(info.problem), text(verdict), text(reason),
                                   optional(row.storedWidth), optional(row.storedHeight)};
    if (match.mark == Mark::New) {
        // 21 values: 5 of identity, occurrence and part, the 11 facts, then first_seen,
        // last_checked and last_run.
        exec(QStringLiteral("INSERT INTO pictures (list, key, key_null, image_name, name_null, occurrence, part, length, "
                            "digest, state, format, width, height, problem, verdict, reason, stored_width, stored_height, "
                            "first_seen, last_checked, last_run) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?, ?, ?)"),
             identity(list, row) + QList<QVariant>{match.occurrence, m_part} + facts
                 + QList<QVariant>{m_started, m_started, m_run});
        return;
    }
    // Goes by rowid and leaves key, name, occurrence and first_seen as they are, so a changed
    // picture keeps its place and its age.
    exec(QStringLiteral("UPDATE pictures SET length = ?, digest = ?, state = ?, format = ?, width = ?, height = ?, "
                        "problem = ?, verdict = ?, reason = ?, stored_width = ?, stored_height = ?, last_checked = ?, "
                        "last_run = ?, part = ? WHERE rowid = ?"),
         facts + QList<QVariant>{m_started, m_run, m_part, match.rowid});
}


// Only for a list whose ranges have all been matched: after a partial run, the rows not reached
// would look vanished and be deleted. Rows of other parts are left alone.
void History::vanished(const QString &list, const std::function<void(const Listed &, const Kept &)> &onRow)
{
    if (!m_error.isEmpty())
        return;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT key, key_null, image_name, name_null, occurrence, length, digest, state, format, "
                             "width, height, problem, stored_width, stored_height, verdict FROM pictures "
                             "WHERE list = ? AND part = ? AND last_run <> ? ORDER BY key_null DESC, key, image_name, occurrence"));
    q.addBindValue(list);
    q.addBindValue(m_part);
    q.addBindValue(m_run);
    if (!q.exec()) {
        m_error = QStringLiteral("cannot read the history \"%1\": %2").arg(m_file, q.lastError().databaseText());
        return;
    }
    // onRow runs while this query is still reading, so it should not change the pictures table.
    // The listed row is rebuilt from the stored one without its digest, which is in Kept.
    while (q.next()) {
        Listed row;
        row.key = q.value(0).toString();
        row.keyNull = q.value(1).toBool();
        row.name = q.value(2).toString();
        row.nameNull = q.value(3).toBool();
        Kept k;
        k.occurrence = q.value(4).toLongLong();
        k.length = optionalOf(q.value(5));
        row.length = k.length;
        k.digest = q.value(6).toByteArray();
        k.info.state = pictures::State(q.value(7).toInt());
        k.info.format = pictures::Format(q.value(8).toInt());
        k.info.width = q.value(9).toInt();
        k.info.height = q.value(10).toInt();
        k.info.bytes = k.length.value_or(0);
        k.info.problem = q.value(11).toString();
        k.storedWidth = optionalOf(q.value(12));
        k.storedHeight = optionalOf(q.value(13));
        row.storedWidth = k.storedWidth;
        row.storedHeight = k.storedHeight;
        k.verdict = q.value(14).toString();
        onRow(row, k);
    }
    // The read ends before its rows are deleted. The delete repeats the query's conditions, so it
    // takes exactly the rows just handed to onRow.
    q.finish();
    // Reported once, with their last verdict; the run's counts keep how many.
    exec(QStringLiteral("DELETE FROM pictures WHERE list = ? AND part = ? AND last_run <> ?"), {list, m_part, m_run});
}

// Once for each list in a run: run and list are the primary key, and a second call would fail and
// spoil the commit. The ten values follow the table's column order.
void History::countList(const QString &list, const ListCounts &c)
{
    exec(QStringLiteral("INSERT INTO run_lists VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
         {m_run, list, c.rows, c.decoded, c.problems, c.fresh, c.changed, c.unchanged, c.vanished, c.verdictsChanged});
}

// Returns an empty text once the run is in the file. This is where a caller learns of errors from
// match, record, vanished and countList, which return none themselves.
QString History::commit()
{
    if (!m_open)
        return QStringLiteral("the history \"%1\" is not open").arg(m_file);
    if (m_error.isEmpty())
        exec(QStringLiteral("UPDATE runs SET ended = ? WHERE id = ?"), {now(), m_run});
    if (!m_error.isEmpty()) {
        const QString why = m_error;
        abandon();
        return why + QStringLiteral("; the history was left as it was");
    }
    // The prepared queries must be gone before the connection is removed.
    m_statements.clear();
    QString why;
    {
        // The query's block ends before abandon or removeDatabase, which need a connection that no
        // object still uses.
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!q.exec(QStringLiteral("COMMIT")))
            why = q.lastError().databaseText();
    }
    if (!why.isEmpty()) {
        abandon();
        return QStringLiteral("cannot write the history \"%1\": %2; it was left as it was").arg(m_file, why);
    }
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    m_open = false;
    // The file now holds a finished run, so it is no longer one to delete.
    m_created = false;
    return {};
}

// Can be called again without effect, as both flags are cleared. An existing file goes back to its
// state before the run, and a file made by this run is removed.
void History::abandon()
{
    m_statements.clear();
    if (m_open) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            // Not open when begin failed to open it. ROLLBACK fails if no transaction was begun,
            // and that result is ignored.
            if (db.isOpen()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("ROLLBACK"));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
        m_open = false;
    }
    if (m_created) {
        QFile::remove(m_file);
        m_created = false;
    }
}
