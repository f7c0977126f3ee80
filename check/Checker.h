#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QSemaphore>
#include <QString>

#include "check/History.h"
#include "check/Options.h"
#include "check/Progress.h"
#include "pictures/PictureInfo.h"

class RangeSource;
class ReportWriter;
class TADOConnection;
struct ReportRow;

// Checks the pictures of both lists, range by range, on the global thread pool, and writes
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

    struct Counts
    {
        qint64 rows = 0, fine = 0, noPicture = 0, empty = 0, notPicture = 0, damaged = 0, tooLarge = 0, tooSlow = 0,
               sizeDiffers = 0;
        // With a history: the rows by their mark, those whose verdict changed, those decoded.
        qint64 fresh = 0, changed = 0, unchanged = 0, vanished = 0, verdictsChanged = 0, decoded = 0;
        qint64 problems() const { return rows - fine; }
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
    void finished(std::vector<std::pair<qint64, std::optional<ReportRow>>> &&rows, qint64 bytes);
    // A row whose verdict is known without a decode, or nothing for the place `seq`.
    void deliver(qint64 seq, std::optional<ReportRow> &&row, qint64 bytes);
    // The verdicts of new and changed rows, into the history, on the thread that opened it.
    void recordVerdicts();
    static QString databaseName(const std::shared_ptr<TADOConnection> &connection);

    CheckOptions m_options;
    std::optional<QString> m_password;
    ReportWriter *m_report;
    Budget m_budget;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex; // guards what follows
    QString m_stopReason;
    RangeSource *m_source = nullptr;
    Progress::State m_progress;
    std::unique_ptr<Collector> m_collector;
    QSemaphore m_pending; // KiB of pictures read and not yet checked
    QString m_tls;        // how the connection is secured
    std::unique_ptr<History> m_history;
    struct Verdict
    {
        History::Listed row;
        History::Match match;
        pictures::Info info;
        QString verdict, reason;
    };
    std::vector<Verdict> m_verdicts; // decoded, not yet in the history; guarded by m_mutex
};
