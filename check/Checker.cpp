#include "check/Checker.h"

#include <condition_variable>
#include <limits>
#include <map>
#include <unordered_map>

#include <QLocale>
#include <QThread>
#include <QThreadPool>

#include "check/RangeSource.h"
#include "check/ReportWriter.h"
#include "data/ClinicalQueries.h"
#include "db/ConnectionSettings.h"
#include "db/ConnectionString.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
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


} // namespace

// The rows read and not yet written: their results are written in the order they were read.
struct Checker::Collector
{
    QString list;
    qint64 next = 0;     // the next row to write
    qint64 read = 0;     // rows handed to the pool
    std::map<qint64, ReportRow> done;
    ListCounts *counts = nullptr; // the list's entry of the summary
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
        QString part = QStringLiteral("%1 %2").arg(counts[v.verdict]).arg(QString::fromUtf8(v.word));
        if (v.verdict == Verdict::Damaged && counts.trailing > 0)
            part += QStringLiteral(" (%1 of them with bytes after the picture's end)").arg(counts.trailing);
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
    {
        std::lock_guard lock(m_mutex);
        if (m_stopReason.isEmpty())
            m_stopReason = why;
    }
    m_stop = true;
}

Progress::State Checker::progress() const
{
    std::lock_guard lock(m_mutex);
    Progress::State state = m_progress;
    if (m_source && m_collector) {
        const RangeSource::Plan plan = m_source->plan();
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
        return 2;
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
    RangeSource source(std::move(connection), std::move(keyConnection), query, patient,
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
        std::vector<std::pair<qint64, ReportRow>> results;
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
            pictures::ReportRow &r = out.row;
            r.info = h.row.pictureTooLarge ? tooLargeToRead(h.row.pictureBytes, m_budget.largestPicture) : v.verdict.info;
            r.keys = {h.row.key, h.row.imageName};
            r.storedWidth = h.row.storedWidth;
            r.storedHeight = h.row.storedHeight;
            if (r.info.state == pictures::State::Fine && r.storedWidth && r.storedHeight
                && (*r.storedWidth != r.info.width || *r.storedHeight != r.info.height))
                r.sizeProblem = pictures::sizeMismatchText(*r.storedWidth, *r.storedHeight, r.info.width, r.info.height);
            bytes += h.row.pictureBytes;
            h.row = SourceRow();
            m_pending.release(h.cost);
            results.emplace_back(qint64(v.row), std::move(out));
        }
        finished(std::move(results), bytes);
    };
    const auto check = pictures::PictureCheck::create(reader, sink, {}, options);
    auto dispatch = [&](SourceRow &&row) {
        const int cost = qMin(pendingTotal, kLeastRowCost + kib(row.picture.size()));
        while (!m_pending.tryAcquire(cost, 100))
            if (m_stop)
                return;
        {
            std::lock_guard lock(heldMutex);
            held.emplace(added, Held{std::move(row), cost});
        }
        {
            std::lock_guard lock(m_mutex);
            ++m_collector->read;
        }
        check->addRows(++added);
    };

    std::exception_ptr error;
    try {
        for (int r = 0; source.waitForRange(r, m_stop); ++r)
            source.read(r, m_stop, dispatch);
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
        counts = *m_collector->counts;
    }
    const QString line = summaryLine(counts) + QStringLiteral("; ") + m_tls;
    say(error || m_stop ? line + QStringLiteral(" (partial)") : line);
    if (error)
        std::rethrow_exception(error);
    return !m_stop;
}

void Checker::finished(std::vector<std::pair<qint64, ReportRow>> &&rows, qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    Collector &c = *m_collector;
    for (auto &[seq, row] : rows) {
        row.list = c.list;
        c.done.emplace(seq, std::move(row));
    }
    m_progress.bytes += bytes;
    c.counts->bytes += bytes;
    while (!c.done.empty() && c.done.begin()->first == c.next) {
        const ReportRow &r = c.done.begin()->second;
        m_report->write(r);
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
    }
    if (c.next == c.read)
        c.idle.notify_all();
}
