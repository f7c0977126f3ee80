#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <condition_variable>
#include <QString>

#include "check/History.h"
#include "check/Options.h"
#include "check/Progress.h"
#include "check/Summary.h"
#include "pictures/PictureInfo.h"

class RowStream;
class ReportWriter;
class TADOConnection;
struct ReportRow;

// Checks the pictures of both lists, range by range, decoding on the work pool, and writes
// the report in the lists' order. Memory: the range the driver holds, the pictures read but
// not yet checked, and the decoders' working memory (the pictures' shared decode budget) each
// have a share of the limit.
class Checker
{
public:
    Checker(CheckOptions options, std::optional<QString> password, ReportWriter *report);
    ~Checker();

    // Runs the whole check (on the calling thread; decoding on the global pool) and returns the
    // exit status: 0 all fine, 1 problems found, 2 could not check or stopped.
    int run();

    // From any thread (a signal's notifier): stops once the statement in progress has ended and
    // the rows read so far are checked.
    void requestStop(const QString &why);

    // What the progress line shows now.
    Progress::State progress() const;

    // Where messages for standard error go; called from the checking thread.
    std::function<void(const QString &)> say;

    // The connection string, with the password (for the driver only).
    static QString connectionString(const CheckOptions &options, const std::optional<QString> &password);

    // What the run found so far; whole once run() has returned.
    RunSummary summary() const;

    // The report's summary line of a list: "patient: 12 rows: 10 fine, 1 NULL, ...".
    static QString summaryLine(const ListCounts &counts);

    // With a history: a list's rows by their mark, those whose verdict changed, those decoded.
    struct Marks
    {
        qint64 fresh = 0, changed = 0, unchanged = 0, vanished = 0, verdictsChanged = 0, decoded = 0;
    };

    struct Budget
    {
        qint64 rangeBytes, largestPicture, pending, decoding;
    };
    static Budget budgetFor(qint64 memoryLimit);

private:
    struct Collector;
    bool checkList(const QString &name, const QString &query, bool patient, std::shared_ptr<TADOConnection> connection,
                   std::shared_ptr<TADOConnection> keyConnection);
    QString redacted(const QString &text) const;
    // After m_stop is set, with m_mutex held: the reader waiting for room or for a range goes on.
    void wakeWaiters();
    int cannotConnect(const QString &why);
    // `read`: the bytes are of pictures read and checked, not only passed by their digests.
    void finished(std::vector<std::pair<qint64, std::optional<ReportRow>>> &&rows, qint64 bytes, bool read = true);
    // A row whose verdict is known without a decode, or nothing for the place `seq`.
    void deliver(qint64 seq, std::optional<ReportRow> &&row, qint64 bytes);
    // The verdicts of new and changed rows, into the history, on the thread that opened it.
    void recordVerdicts();
    // The history's marks of the rows from `first` on, which are written once they have them;
    // without matches, written without.
    void setMarks(qint64 first, const std::vector<History::Listed> &rows, const std::vector<History::Match> &matches);
    static QString databaseName(const std::shared_ptr<TADOConnection> &connection);
    // The marks of the whole run, for the monitoring line and the metrics.
    void addHistoryCounts();

    CheckOptions m_options;
    std::optional<QString> m_password;
    ReportWriter *m_report;
    Budget m_budget;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex; // guards what follows
    QString m_stopReason;
    RowStream *m_source = nullptr;
    Progress::State m_progress;
    std::unique_ptr<Collector> m_collector;
    // KiB of pictures read and not yet checked: a reader waits for room, or for a stop.
    class Allowance
    {
    public:
        explicit Allowance(int total)
            : m_free(total)
        {
        }
        // False when stopped first.
        bool acquire(int amount, const std::atomic<bool> &stop);
        void release(int amount);
        // Wakes the readers waiting for room after a stop.
        void wake();

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        int m_free;
    };
    Allowance m_pending;
    QString m_tls;        // how the connection is secured
    RunSummary m_summary;
    std::unique_ptr<History> m_history;
    struct PendingVerdict
    {
        History::Listed row;
        History::Match match;
        pictures::Info info;
        QString verdict, reason;
    };
    std::vector<PendingVerdict> m_verdicts; // decoded, not yet in the history; guarded by m_mutex
    struct RowHistory
    {
        History::Listed row;
        History::Match match;
    };
    Marks m_marks;                          // of the lists checked whole
};
