#include "ui/FetchWithProgress.h"

#include <atomic>

#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include "db/DatabaseError.h"
#include "db/TADODataSet.h"

namespace {

// Written by the job's thread, read by the bar's timer on the UI thread.
struct Progress
{
    std::atomic<qsizetype> rows{-1};  // rows fetched so far; -1 before the first report
    std::atomic<qsizetype> total{-1}; // rows the list is expected to have; -1 while unknown
    std::atomic<bool> cancelled{false};
};

void showProgress(QProgressBar *bar, const Progress &progress)
{
    const qsizetype total = progress.total, rows = progress.rows;
    if (total <= 0 || rows < 0) {
        bar->setRange(0, 0);
        return;
    }
    // A progress bar counts in int, so totals too large for it are scaled down.
    const double scale = total > 1'000'000'000 ? 1'000'000'000.0 / double(total) : 1.0;
    bar->setRange(0, int(double(total) * scale));
    bar->setValue(int(double(qMin(rows, total)) * scale));
}

} // namespace

CommandRunner::Wait fetchWithProgress(std::shared_ptr<TADODataSet> dataSet, QProgressBar *bar, std::function<void()> ended,
                                      DataSetOpener open)
{
    auto progress = std::make_shared<Progress>();
    const TADODataSet::FetchProgress report = [progress, ds = dataSet.get()](qsizetype rows) {
        if (progress->cancelled)
            throw EDatabaseError(QStringLiteral("The fetch was cancelled"));
        progress->total = ds->expectedRecordCount();
        progress->rows = rows;
    };
    dataSet->setFetchProgress(report);
    QPointer<QTimer> tick;
    if (bar) {
        showProgress(bar, *progress);
        tick = new QTimer(bar);
        tick->setInterval(40);
        QObject::connect(tick, &QTimer::timeout, bar, [bar, progress] { showProgress(bar, *progress); });
        tick->start();
    }
    QPointer<QProgressBar> shown(bar);
    return CommandRunner::Wait::job(
        [dataSet, progress, report, open = std::move(open)] {
            struct Detach
            {
                TADODataSet &ds;
                ~Detach() { ds.setFetchProgress({}); }
            } detach{*dataSet};
            if (open)
                open(*dataSet, report);
            else
                dataSet->open();
        },
        [tick, shown, progress, ended = std::move(ended)] {
            progress->cancelled = true;
            delete tick.data();
            // Puts the bar back as the window was designed: a range of 0 to 100, at 0.
            if (shown) {
                shown->setRange(0, 100);
                shown->setValue(0);
            }
            if (ended)
                ended();
        });
}
