#include "ui/FetchWithProgress.h"

#include <atomic>
#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QThreadPool>
#include <QTimer>

#include "db/TADODataSet.h"

namespace {

struct Progress
{
    std::atomic<qsizetype> rows{-1};
    std::atomic<qsizetype> total{-1};
};

// The bar as designed, range 0 to 100 at 0, whatever way the fetch ends.
struct EmptyAtEnd
{
    QProgressBar *bar;
    ~EmptyAtEnd()
    {
        if (bar) {
            bar->setRange(0, 100);
            bar->setValue(0);
        }
    }
};

void showProgress(QProgressBar *bar, const Progress &progress)
{
    const qsizetype total = progress.total, rows = progress.rows;
    if (total <= 0 || rows < 0) {
        bar->setRange(0, 0);
        return;
    }
    // A bar counts in int: large totals are shown in proportion.
    const double scale = total > 1'000'000'000 ? 1'000'000'000.0 / double(total) : 1.0;
    bar->setRange(0, int(double(total) * scale));
    bar->setValue(int(double(qMin(rows, total)) * scale));
}

} // namespace

void openWithProgress(TADODataSet &dataSet, QProgressBar *bar, const DataSetOpener &open)
{
    EmptyAtEnd reset{bar};
    auto progress = std::make_shared<Progress>();
    const TADODataSet::FetchProgress report = [progress, &dataSet](qsizetype rows) {
        progress->total = dataSet.expectedRecordCount();
        progress->rows = rows;
    };
    if (bar)
        showProgress(bar, *progress);

    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    bool done = false;
    auto error = std::make_shared<std::exception_ptr>();
    // A thread of the pool's own for the fetch, so that it never waits behind picture decodes.
    // Once it has posted its result it touches nothing of this function's.
    QThreadPool::globalInstance()->reserveThread();
    QThreadPool::globalInstance()->startOnReservedThread([&dataSet, &done, waiting, error, &open, &report] {
        try {
            if (open) {
                open(dataSet, report);
            } else {
                dataSet.setFetchProgress(report);
                dataSet.open();
            }
        } catch (...) {
            *error = std::current_exception();
        }
        QMetaObject::invokeMethod(qApp, [&done, waiting] {
            done = true;
            if (waiting)
                waiting->quit();
        }, Qt::QueuedConnection);
    });
    QTimer tick;
    tick.setInterval(40);
    if (bar) {
        QObject::connect(&tick, &QTimer::timeout, bar, [bar, progress] { showProgress(bar, *progress); });
        tick.start();
    }
    while (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    dataSet.setFetchProgress({});
    if (*error)
        std::rethrow_exception(*error);
}
