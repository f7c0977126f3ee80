#include "check/Checker.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>

#include <QLocale>
#include <QThread>

#include "check/RowStream.h"
#include "check/ReportWriter.h"
#include "data/ClinicalQueries.h"
#include "db/ConnectionSettings.h"
#include "db/ConnectionString.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "db/Tls.h"
#include "pictures/PictureCheck.h"
#include "pictures/Report.h"

namespace {

// The program itself: code, Qt, the driver and its buffers, the threads' stacks.
constexpr qint64 kProgramReserve = 32LL * 1024 * 1024;
// What a row in flight costs at least, besides its picture: its texts and its result.
constexpr int kLeastRowCost = 4;

int kib(qint64 bytes)
{
    return int(qMin<qint64>((bytes + 1023) / 1024, std::numeric_limits<int>::max()));
}

// The picture too large to be read at all, known by its length alone.
pictures::Info tooLargeToRead(qint64 bytes, qint64 largest)
{
    pictures::Info info;
    info.state = pictures::State::TooLarge;
    info.bytes = bytes;
    info.problem = QStringLiteral("at %1 it is larger than the %2 a picture may take under this memory limit")
                       .arg(pictures::sizeText(bytes), pictures::sizeText(largest));
    return info;
}

// The report's row for a verdict, the stored size compared with the picture's own.
pictures::ReportRow reportRowOf(const QString &key, const QString &imageName, std::optional<qlonglong> storedWidth,
                                std::optional<qlonglong> storedHeight, const pictures::Info &info)
{
    return pictures::reportRowOf({key, imageName}, info, true, storedWidth, storedHeight);
}

History::Listed listedOf(const SourceRow &row)
{
    History::Listed l;
    l.key = row.key;
    l.keyNull = row.keyNull;
    l.name = row.imageName;
    l.nameNull = !row.hasImageName;
    if (!row.pictureNull)
        l.length = row.pictureBytes;
    l.digest = row.pictureNull ? QByteArray() : row.digest;
    l.storedWidth = row.storedWidth;
    l.storedHeight = row.storedHeight;
    return l;
}

// Who a row is and what its picture is: a fetched row is the listed one with the same.
QString contentKey(const History::Listed &l)
{
    return QString(QChar(l.keyNull ? u'1' : u'0')) + l.key + QChar(1) + QChar(l.nameNull ? u'1' : u'0') + l.name + QChar(1)
         + QString::number(l.length.value_or(-1)) + QChar(1) + QString::fromLatin1(l.digest);
}

} // namespace

// The rows read and not yet written: their results are written in the order they were read.
struct Checker::Collector
{
    QString list;
    qint64 next = 0;     // the next row to write
    qint64 read = 0;     // rows handed to the pool
    std::map<qint64, std::optional<ReportRow>> done; // nothing: a place without a row to write
    ListCounts *counts = nullptr; // the list's entry of the summary
    Marks marks;
    // With a history: the rows from here on wait for their marks, kept here by their place.
    qint64 markedUpTo = std::numeric_limits<qint64>::max();
    std::unordered_map<qint64, RowHistory> history;
    std::condition_variable idle;
};

Checker::Checker(CheckOptions options, std::optional<QString> password, ReportWriter *report)
    : m_options(std::move(options))
    , m_password(std::move(password))
    , m_report(report)
    , m_budget(budgetFor(m_options.memoryLimit))
    , m_pending(kib(m_budget.pending))
{
    m_summary.lists = {ListCounts{QStringLiteral("patient")}, ListCounts{QStringLiteral("person")}};
}

RunSummary Checker::summary() const
{
    std::lock_guard lock(m_mutex);
    return m_summary;
}

int Checker::cannotConnect(const QString &why)
{
    {
        std::lock_guard lock(m_mutex);
        m_summary.failure = why;
    }
    say(why);
    return 2;
}

QString Checker::summaryLine(const ListCounts &counts)
{
    QStringList parts;
    for (const VerdictName &v : verdictNames()) {
        // Only SVG has a format whose drawing is not checked: the line names it when there is one.
        if (v.verdict == Verdict::NotChecked && counts[v.verdict] == 0)
            continue;
        QString part = QStringLiteral("%1 %2").arg(counts[v.verdict]).arg(verdictWord(v.verdict));
        if (v.verdict == Verdict::Damaged && counts.trailing() > 0)
            part += QStringLiteral(" (%1 of them with bytes after the picture's end)").arg(counts.trailing());
        parts << part;
    }
    return QStringLiteral("%1: %2 rows: %3").arg(counts.list).arg(counts.rows()).arg(parts.join(QStringLiteral(", ")));
}

Checker::~Checker() = default;

Checker::Budget Checker::budgetFor(qint64 memoryLimit)
{
    const qint64 available = qMax<qint64>(memoryLimit - kProgramReserve, 16LL * 1024 * 1024);
    // The range the driver holds (a range of one picture may reach the largest picture), the
    // pictures waiting for a decoder, and the decoders themselves.
    return {available / 6, available / 4, available / 4, available / 4};
}

QString Checker::connectionString(const CheckOptions &o, const std::optional<QString> &password)
{
    if (o.dsn.isEmpty()) {
        ConnectionSettings s = o.settings;
        s.password = password.value_or(QString());
        return buildConnectionString(s);
    }
    using connstr::odbcValue;
    QString text = QStringLiteral("DSN=") + odbcValue(o.dsn) + QLatin1Char(';');
    if (o.userGiven)
        text += QStringLiteral("UID=") + odbcValue(o.settings.username) + QLatin1Char(';');
    if (password)
        text += QStringLiteral("PWD=") + odbcValue(*password) + QLatin1Char(';');
    return text;
}

QString Checker::redacted(const QString &text) const
{
    QString out = connstr::redactSecrets(text, connectionString(m_options, m_password));
    // Whatever the message, never the password itself.
    if (m_password && m_password->size() >= 3)
        out.replace(*m_password, QLatin1String("***"));
    return out;
}

void Checker::requestStop(const QString &why)
{
    std::lock_guard lock(m_mutex);
    if (m_stopReason.isEmpty())
        m_stopReason = why;
    m_stop = true;
    wakeWaiters();
}

void Checker::wakeWaiters()
{
    m_pending.wake();
    if (m_source)
        m_source->wake();
}

bool Checker::Allowance::acquire(int amount, const std::atomic<bool> &stop)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return stop.load() || m_free >= amount; });
    if (m_free < amount)
        return false;
    m_free -= amount;
    return true;
}

void Checker::Allowance::release(int amount)
{
    std::lock_guard lock(m_mutex);
    m_free += amount;
    m_changed.notify_all();
}

void Checker::Allowance::wake()
{
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

Progress::State Checker::progress() const
{
    std::lock_guard lock(m_mutex);
    Progress::State state = m_progress;
    if (m_source && m_collector) {
        const RowStream::Plan plan = m_source->plan();
        state.planning = !plan.done;
        state.totalRows = qMax(plan.rows, state.rows);
        state.totalBytes = qMax(plan.bytes, state.bytes);
    }
    return state;
}

int Checker::run()
{
    if (m_options.dsn.isEmpty()) {
        if (const QString reason = unreachableReason(m_options.settings); !reason.isEmpty()) {
            {
                std::lock_guard lock(m_mutex);
                m_summary.failure = QStringLiteral("cannot check: %1").arg(reason);
            }
            say(m_summary.failure);
            return 2;
        }
    }
    const QString where = m_options.dsn.isEmpty()
        ? QStringLiteral("database \"%1\" on %2, port %3, as %4")
              .arg(m_options.settings.database, m_options.settings.server, m_options.settings.port, m_options.settings.username)
        : QStringLiteral("the data source \"%1\"").arg(m_options.dsn);
    // The history is used on this thread alone: whatever the way out, it is closed here, and
    // unless committed, left as it was.
    struct CloseHistory
    {
        Checker *c;
        ~CloseHistory()
        {
            if (c->m_history)
                c->m_history->abandon();
        }
    } closeHistory{this};
    if (!m_options.history.isEmpty()) {
        // Before the server: a history that cannot serve costs no pass over the tables.
        m_history = std::make_unique<History>();
        if (const QString why = m_history->open(m_options.history, m_options.part, m_options.parts, m_options.full);
            !why.isEmpty()) {
            m_history.reset();
            return cannotConnect(QStringLiteral("cannot check: %1").arg(why));
        }
    }
    auto connection = std::make_shared<TADOConnection>();
    connection->setLoginPrompt(false);
    connection->setConnectionString(connectionString(m_options, m_password));
    // The keys are read on a connection of their own, ahead of the rows.
    auto keyConnection = std::make_shared<TADOConnection>();
    keyConnection->setLoginPrompt(false);
    keyConnection->setConnectionString(connection->connectionString());
    try {
        connection->open();
        try {
            keyConnection->open();
        } catch (const EDatabaseError &e) {
            // A second connection refused (a per-user limit, say) only means no overlap.
            say(QStringLiteral("the keys are read on the same connection as the rows: a second one was refused: %1")
                    .arg(redacted(e.message())));
            keyConnection = connection;
        }
        connection->execute(clinical::querySqlModeStatement());
        if (keyConnection != connection)
            keyConnection->execute(clinical::querySqlModeStatement());
    } catch (const tls::ETlsRefused &e) {
        return cannotConnect(QStringLiteral("cannot connect to %1: %2").arg(where, redacted(tls::stateText(nullptr, &e))));
    } catch (const std::exception &e) {
        return cannotConnect(QStringLiteral("cannot connect to %1: %2").arg(where, redacted(QString::fromUtf8(e.what()))));
    }
    m_tls = tls::stateText(connection.get());
    say(QStringLiteral("connected to %1; %2").arg(where, m_tls));
    if (m_history) {
        QString why;
        try {
            why = m_history->checkDatabase(databaseName(connection));
        } catch (const std::exception &e) {
            why = QStringLiteral("the database's name cannot be read: %1").arg(redacted(QString::fromUtf8(e.what())));
            m_history->abandon();
        }
        if (!why.isEmpty())
            return cannotConnect(QStringLiteral("cannot check: %1").arg(why));
        m_report->setHistoryColumn(true);
    }

    if (m_options.parts > 1)
        say(QStringLiteral("checking part %1 of %2").arg(m_options.part).arg(m_options.parts));
    {
        std::lock_guard lock(m_mutex);
        m_summary.connected = true;
    }
    m_report->writeHeader();
    qint64 problems = 0;
    bool complete = true;
    QString failure;
    struct List
    {
        QString name;
        QString query;
        bool patient;
    };
    const List lists[] = {{QStringLiteral("patient"), clinical::kPatientQuery, true},
                          {QStringLiteral("person"), clinical::kPersonQuery, false}};
    for (const List &list : lists) {
        if (!complete)
            break;
        try {
            complete = checkList(list.name, list.query, list.patient, connection, keyConnection);
        } catch (const std::exception &e) {
            failure = QStringLiteral("the %1 list cannot be read: %2").arg(list.name, redacted(QString::fromUtf8(e.what())));
            complete = false;
        }
        std::lock_guard lock(m_mutex);
        if (m_collector) {
            problems += m_collector->counts->problems();
            m_collector.reset();
        }
        if (m_history && !m_history->error().isEmpty() && failure.isEmpty()) {
            failure = m_history->error();
            complete = false;
        }
    }
    if (!complete) {
        QString why;
        {
            std::lock_guard lock(m_mutex);
            why = m_stopReason;
        }
        if (!failure.isEmpty())
            why = why.isEmpty() ? failure : why + QStringLiteral(" (") + failure + QLatin1Char(')');
        if (why.isEmpty())
            why = QStringLiteral("stopped");
        m_report->writePartial(why);
        {
            std::lock_guard lock(m_mutex);
            m_summary.failure = why;
        }
        say(QStringLiteral("partial: %1; the report holds only the rows checked before").arg(why));
        if (m_history) {
            // What a part of a run saw would make the rest look vanished next time.
            m_history->abandon();
            say(QStringLiteral("the history \"%1\" was left as it was").arg(m_options.history));
        }
    }
    if (!m_report->finish()) {
        const QString why = QStringLiteral("cannot write %1: %2%3")
                                .arg(m_report->where(), m_report->error(),
                                     m_options.report.isEmpty() ? QString() : QStringLiteral("; the file is left as it was"));
        {
            std::lock_guard lock(m_mutex);
            m_summary.failure = why;
        }
        say(why);
        if (m_history && complete) {
            // A history ahead of the reports would hide this run's findings from the next.
            m_history->abandon();
            say(QStringLiteral("the history \"%1\" was left as it was").arg(m_options.history));
        }
        return 2;
    }
    if (m_history && complete) {
        if (const QString why = m_history->commit(); !why.isEmpty()) {
            {
                std::lock_guard lock(m_mutex);
                m_summary.failure = QStringLiteral("cannot keep the history: %1").arg(why);
            }
            say(QStringLiteral("cannot keep the history: %1").arg(why));
            return 2;
        }
        addHistoryCounts();
    }
    if (!complete)
        return 2;
    {
        std::lock_guard lock(m_mutex);
        m_summary.complete = true;
    }
    return problems > 0 ? 1 : 0;
}

bool Checker::checkList(const QString &name, const QString &query, bool patient, std::shared_ptr<TADOConnection> connection,
                        std::shared_ptr<TADOConnection> keyConnection)
{
    RowStream source(std::move(connection), std::move(keyConnection), query, patient,
                     {m_budget.rangeBytes, m_budget.largestPicture, m_options.part, m_options.parts});
    {
        std::lock_guard lock(m_mutex);
        m_source = &source;
        m_progress = {};
        m_progress.what = name;
        m_progress.planning = true;
    }
    struct Forget
    {
        Checker *c;
        ~Forget()
        {
            std::lock_guard lock(c->m_mutex);
            c->m_source = nullptr;
        }
    } forget{this};
    if (m_stop)
        return false;

    source.describe();
    if (!source.hasPictureColumn()) {
        say(QStringLiteral("%1: no picture column; nothing to check").arg(name));
        return true;
    }
    source.startPlanning();
    {
        std::lock_guard lock(m_mutex);
        m_progress.planning = false;
        m_collector = std::make_unique<Collector>();
        m_collector->list = name;
        if (m_history)
            m_collector->markedUpTo = 0;
        for (ListCounts &l : m_summary.lists)
            if (l.list == name)
                m_collector->counts = &l;
    }

    const int pendingTotal = kib(m_budget.pending);
    // The rows read and not yet checked, by their place in the list: the window's check
    // engine reads their pictures from here and hands back the verdicts in batches.
    struct Held
    {
        SourceRow row;
        int cost = 0;
        qint64 seq = 0; // the row's place in the report
    };
    std::mutex heldMutex;
    std::unordered_map<qsizetype, Held> held;
    qsizetype added = 0;
    pictures::CheckOptions options;
    options.workers = QThread::idealThreadCount();
    // One decode may take the whole of the decoders' share of the limit. Nobody waits on a
    // picture here as in the window, and a busy machine must not turn into verdicts of "too
    // slow": a picture gets more time than the window gives it.
    options.limits.memory = m_budget.decoding;
    options.limits.time = std::chrono::seconds(30);
    auto reader = [&](qsizetype r) -> pictures::PictureCheck::Picture {
        std::lock_guard lock(heldMutex);
        const SourceRow &row = held.at(r).row;
        // A picture only measured is not looked at: its verdict is set below.
        return {QByteArrayView(row.picture), row.pictureNull || row.pictureTooLarge};
    };
    auto sink = [&](std::vector<pictures::RowVerdict> &&batch) {
        std::vector<std::pair<qint64, std::optional<ReportRow>>> results;
        results.reserve(batch.size());
        qint64 bytes = 0;
        for (pictures::RowVerdict &v : batch) {
            Held h;
            {
                std::lock_guard lock(heldMutex);
                auto node = held.extract(v.row);
                h = std::move(node.mapped());
            }
            ReportRow out;
            out.row = reportRowOf(h.row.key, h.row.imageName, h.row.storedWidth, h.row.storedHeight,
                                  h.row.pictureTooLarge ? tooLargeToRead(h.row.pictureBytes, m_budget.largestPicture)
                                                        : v.verdict.info);
            bytes += h.row.pictureBytes;
            h.row = SourceRow();
            m_pending.release(h.cost);
            results.emplace_back(h.seq, std::move(out));
        }
        finished(std::move(results), bytes);
    };
    const auto check = pictures::PictureCheck::create(reader, sink, {}, options);
    auto dispatch = [&](SourceRow &&row, qint64 seq) {
        const int cost = qMin(pendingTotal, kLeastRowCost + kib(row.picture.size()));
        if (!m_pending.acquire(cost, m_stop))
            return false;
        const bool decoded = !row.pictureNull && !row.pictureTooLarge && !row.picture.isEmpty();
        {
            std::lock_guard lock(heldMutex);
            held.emplace(added, Held{std::move(row), cost, seq});
        }
        {
            std::lock_guard lock(m_mutex);
            ++m_collector->read;
            if (decoded)
                ++m_collector->marks.decoded;
        }
        check->addRows(++added);
        return true;
    };

    // A range with a history. Without --full its rows are listed with their pictures' digests
    // first: the rows the history knows unchanged keep their verdicts, the others are read and
    // decoded. With --full the range is read as without a history, each row with its digest,
    // and compared once all of it is read. Either way the rows are written once the range is
    // compared (they wait for their marks in the collector).
    qint64 seq = 0;
    qint64 lostRows = 0; // changed on the server between its listing and its reading
    auto fullRange = [&](int r) {
        std::vector<History::Listed> listed;
        const qint64 first = seq;
        try {
            source.read(r, m_stop, [&](SourceRow &&row) {
                const qint64 at = first + qint64(listed.size());
                listed.push_back(listedOf(row));
                if (!dispatch(std::move(row), at))
                    deliver(at, std::nullopt, 0);
            }, true);
        } catch (...) {
            seq = first + qint64(listed.size());
            setMarks(first, listed, {});
            throw;
        }
        seq = first + qint64(listed.size());
        setMarks(first, listed, m_stop ? std::vector<History::Match>() : m_history->match(name, listed));
    };
    auto changedRange = [&](int r) {
        std::vector<History::Listed> listed;
        source.list(r, m_stop, [&](SourceRow &&row) { listed.push_back(listedOf(row)); });
        if (m_stop)
            return;
        const std::vector<History::Match> matches = m_history->match(name, listed);
        if (!m_history->error().isEmpty())
            return;
        const qint64 first = seq;
        seq += qint64(listed.size());
        setMarks(first, listed, matches);
        std::unordered_multimap<QString, size_t> wanted;
        std::vector<QByteArray> digests;
        for (size_t i = 0; i < listed.size(); ++i) {
            const History::Listed &row = listed[i];
            const History::Match &m = matches[i];
            pictures::Info info;
            // A verdict of the limits of memory or time says nothing of the bytes: this run,
            // with its own limits, tries again.
            const bool again = m.kept
                            && (m.kept->info.state == pictures::State::TooLarge || m.kept->info.state == pictures::State::TooSlow);
            if (m.mark == History::Mark::Unchanged && !again) {
                info = m.kept->info;
            } else if (!row.length) {
                info.state = pictures::State::Null;
            } else if (*row.length == 0) {
                info.state = pictures::State::Empty;
            } else if (*row.length > m_budget.largestPicture) {
                info = tooLargeToRead(*row.length, m_budget.largestPicture);
            } else {
                wanted.emplace(contentKey(row), i);
                digests.push_back(row.digest);
                continue;
            }
            ReportRow out;
            out.row = reportRowOf(row.key, row.name, row.storedWidth, row.storedHeight, info);
            deliver(first + qint64(i), std::move(out), row.length.value_or(0));
        }
        if (wanted.empty())
            return;
        std::sort(digests.begin(), digests.end());
        digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
        // Most of a range changed: all of it at once rather than by a long list of digests.
        const bool whole = wanted.size() * 2 > listed.size();
        auto unread = [&] {
            for (const auto &[content, i] : wanted)
                deliver(first + qint64(i), std::nullopt, 0);
            wanted.clear();
        };
        try {
            source.fetch(r, whole ? nullptr : &digests, m_stop, [&](SourceRow &&row) {
                const auto at = wanted.find(contentKey(listedOf(row)));
                if (at == wanted.end())
                    return; // not listed: a row written since, seen by the next run
                const size_t i = at->second;
                wanted.erase(at);
                if (!dispatch(std::move(row), first + qint64(i)))
                    deliver(first + qint64(i), std::nullopt, 0);
            });
        } catch (...) {
            unread();
            throw;
        }
        // Rewritten or deleted since it was listed: its history stays as it was.
        if (!m_stop)
            lostRows += qint64(wanted.size());
        unread();
    };

    std::exception_ptr error;
    try {
        for (int r = 0; source.waitForRange(r, m_stop); ++r) {
            if (m_history) {
                if (m_options.full)
                    fullRange(r);
                else
                    changedRange(r);
                recordVerdicts();
                if (!m_history->error().isEmpty())
                    requestStop(m_history->error());
            } else {
                source.read(r, m_stop, [&](SourceRow &&row) { dispatch(std::move(row), added); });
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Every row read is checked, a stop included: what was read is reported.
    check->endOfRows();
    check->wait();
    ListCounts counts;
    {
        std::unique_lock lock(m_mutex);
        m_collector->idle.wait(lock, [this] { return m_collector->next == m_collector->read; });
        m_collector->counts->complete = !error && !m_stop;
    }
    if (m_history && !error && !m_stop) {
        recordVerdicts();
        {
            std::lock_guard lock(m_mutex);
            m_collector->markedUpTo = std::numeric_limits<qint64>::max();
        }
        // Kept from before and absent now: after the list's rows, with their last verdict.
        m_history->vanished(name, [&](const History::Listed &row, const History::Kept &kept) {
            ReportRow out;
            out.row = reportRowOf(row.key, row.name, row.storedWidth, row.storedHeight, kept.info);
            out.history = History::markName(History::Mark::Vanished);
            deliver(seq++, std::move(out), 0);
        });
        if (lostRows > 0)
            say(QStringLiteral("%1: %2 rows changed on the server while they were checked; the next run checks them")
                    .arg(name)
                    .arg(lostRows));
    }
    Marks marks;
    {
        std::lock_guard lock(m_mutex);
        counts = *m_collector->counts;
        marks = m_collector->marks;
    }
    QString line = summaryLine(counts) + QStringLiteral("; ");
    if (m_history)
        line += QStringLiteral("history: %1 new, %2 changed, %3 unchanged, %4 vanished, %5 verdicts changed, "
                               "%6 pictures decoded; ")
                    .arg(marks.fresh)
                    .arg(marks.changed)
                    .arg(marks.unchanged)
                    .arg(marks.vanished)
                    .arg(marks.verdictsChanged)
                    .arg(marks.decoded);
    line += m_tls;
    say(error || m_stop ? line + QStringLiteral(" (partial)") : line);
    if (m_history && !error && !m_stop) {
        m_history->countList(name, {counts.rows(), marks.decoded, counts.problems(), marks.fresh, marks.changed,
                                    marks.unchanged, marks.vanished, marks.verdictsChanged});
        m_marks.fresh += marks.fresh;
        m_marks.changed += marks.changed;
        m_marks.unchanged += marks.unchanged;
        m_marks.vanished += marks.vanished;
        m_marks.verdictsChanged += marks.verdictsChanged;
        m_marks.decoded += marks.decoded;
    }
    if (error)
        std::rethrow_exception(error);
    return !m_stop;
}

QString Checker::databaseName(const std::shared_ptr<TADOConnection> &connection)
{
    TADODataSet name;
    name.setConnection(connection);
    name.setCommandText(QStringLiteral("SELECT DATABASE()"));
    name.open();
    return name.recordCount() > 0 ? name.value(0, 0).toString() : QString();
}

void Checker::addHistoryCounts()
{
    struct Figure
    {
        const char *name;
        const char *help;
        qint64 value;
        MonitorState raises;
        const char *one, *many; // what the status line says when it raises the state
    };
    // New rows are a day's work; a row rewritten, gone or judged otherwise is worth a look.
    const Figure figures[] = {
        {"history_new", "Rows the history did not hold before the last run.", m_marks.fresh, MonitorState::Ok, "", ""},
        {"history_changed", "Rows whose picture changed since the run before.", m_marks.changed, MonitorState::Warning,
         "1 picture changed since the last check", "%1 pictures changed since the last check"},
        {"history_unchanged", "Rows whose picture is as at the run before.", m_marks.unchanged, MonitorState::Ok, "", ""},
        {"history_vanished", "Rows checked by the run before and absent from the last.", m_marks.vanished,
         MonitorState::Warning, "1 picture vanished since the last check", "%1 pictures vanished since the last check"},
        {"history_verdicts_changed", "Rows whose verdict changed since the run before.", m_marks.verdictsChanged,
         MonitorState::Warning, "1 verdict changed since the last check", "%1 verdicts changed since the last check"},
        {"history_decoded", "Pictures the last run read and decoded.", m_marks.decoded, MonitorState::Ok, "", ""},
    };
    std::lock_guard lock(m_mutex);
    for (const Figure &f : figures) {
        ExtraCount e;
        e.name = QLatin1String(f.name);
        e.help = QLatin1String(f.help);
        e.value = f.value;
        if (f.value > 0 && f.raises != MonitorState::Ok) {
            e.state = f.raises;
            e.summary = f.value == 1 ? QString::fromLatin1(f.one) : QString::fromLatin1(f.many).arg(f.value);
        }
        m_summary.extra.push_back(e);
    }
}

void Checker::recordVerdicts()
{
    std::vector<PendingVerdict> verdicts;
    {
        std::lock_guard lock(m_mutex);
        verdicts.swap(m_verdicts);
    }
    for (const PendingVerdict &v : verdicts)
        m_history->record(m_collector->list, v.row, v.match, v.info, v.verdict, v.reason);
}

void Checker::setMarks(qint64 first, const std::vector<History::Listed> &rows, const std::vector<History::Match> &matches)
{
    {
        std::lock_guard lock(m_mutex);
        Collector &c = *m_collector;
        for (size_t i = 0; i < matches.size() && i < rows.size(); ++i)
            c.history.emplace(first + qint64(i), RowHistory{rows[i], matches[i]});
        c.markedUpTo = first + qint64(rows.size());
    }
    finished({}, 0, false);
}

void Checker::deliver(qint64 seq, std::optional<ReportRow> &&row, qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_collector->read;
    }
    std::vector<std::pair<qint64, std::optional<ReportRow>>> rows;
    rows.emplace_back(seq, std::move(row));
    finished(std::move(rows), bytes, false);
}

void Checker::finished(std::vector<std::pair<qint64, std::optional<ReportRow>>> &&rows, qint64 bytes, bool read)
{
    std::lock_guard lock(m_mutex);
    Collector &c = *m_collector;
    for (auto &[seq, row] : rows) {
        if (row)
            row->list = c.list;
        c.done.emplace(seq, std::move(row));
    }
    m_progress.bytes += bytes;
    if (read)
        c.counts->bytes += bytes;
    while (!c.done.empty() && c.done.begin()->first == c.next && c.next < c.markedUpTo) {
        const auto mark = c.history.find(c.next);
        if (!c.done.begin()->second) {
            if (mark != c.history.end())
                c.history.erase(mark);
            c.done.erase(c.done.begin());
            ++c.next;
            continue;
        }
        ReportRow &r = *c.done.begin()->second;
        if (mark != c.history.end()) {
            const History::Match &m = mark->second.match;
            const QString verdict = pictures::verdictName(r.row);
            r.history = History::markName(m.mark);
            if (m.kept && m.kept->verdict != verdict)
                r.verdictChange = m.kept->verdict + QStringLiteral(" → ") + verdict;
            if (m.mark != History::Mark::Unchanged || !r.verdictChange.isEmpty())
                m_verdicts.push_back({std::move(mark->second.row), std::move(mark->second.match), r.row.info, verdict,
                                      pictures::verdictReason(r.row)});
            c.history.erase(mark);
        }
        m_report->write(r);
        if (!r.verdictChange.isEmpty())
            ++c.marks.verdictsChanged;
        if (r.history == QLatin1String("new"))
            ++c.marks.fresh;
        else if (r.history == QLatin1String("changed"))
            ++c.marks.changed;
        else if (r.history == QLatin1String("unchanged"))
            ++c.marks.unchanged;
        // A vanished row is not a row of the list any more: counted apart, its verdict the last one known.
        if (r.history == QLatin1String("vanished"))
            ++c.marks.vanished;
        else
            c.counts->add(r.row);
        c.done.erase(c.done.begin());
        ++c.next;
        ++m_progress.rows;
    }
    if (!m_report->ok() && !m_stop) {
        // A full disk or a closed pipe: the rest could not be reported either.
        if (m_stopReason.isEmpty())
            m_stopReason = QStringLiteral("the report could not be written");
        m_stop = true;
        wakeWaiters();
    }
    if (c.next == c.read)
        c.idle.notify_all();
}
