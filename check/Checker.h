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

#include "check/Options.h"
#include "check/Progress.h"
#include "pictures/PictureInfo.h"
#include "pictures/Report.h"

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

    using Counts = pictures::VerdictCounts;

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
    void finished(std::vector<std::pair<qint64, ReportRow>> &&rows, qint64 bytes);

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
};
