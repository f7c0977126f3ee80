#pragma once

// Every job that leaves the UI thread, in the window and in orvane-check alike, starts here.
// Three pools, so that jobs of one kind never queue behind another's:
//  - Work: the picture check, decodes, sorting, finding, reports (Qt's global pool, one
//    thread a core);
//  - Network: jobs that may wait on a server for as long as it likes (opening connections,
//    reading lists and their parts, KILL QUERY, orvane-check's readers);
//  - Memory: touching fresh arenas' pages ahead of the rows that will fill them.
// A job's result, or the exception it threw, comes back through its QFuture; with a context
// object, `done` runs on that object's thread once the job ended.

#include <QDeadlineTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace exec {

enum class Lane { Work, Network, Memory };

QThreadPool &pool(Lane lane);

// For the Network lane, throws std::bad_alloc when the process's address-space limit leaves no
// room for another thread's stack: Qt's pool would take the job and never run it, and a command
// must fail instead. The other lanes' jobs start from event handlers that cannot fail; their
// pools keep threads that have run, so they do not check.
void ensureRoomForThread(Lane lane);

// Starts `job` on the lane's pool.
template<typename F>
auto run(Lane lane, F &&job)
{
    using Result = std::invoke_result_t<std::decay_t<F>>;
    ensureRoomForThread(lane);
    // Through a promise, so that the future rethrows the job's own exception: Qt Concurrent
    // would hand back any other than a QException wrapped in a QUnhandledException.
    return QtConcurrent::run(&pool(lane), [job = std::forward<F>(job)](QPromise<Result> &promise) mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                job();
            else
                promise.addResult(job());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

// Starts `job`; when it has ended, `done(future)` runs on `context`'s thread, from its event
// loop and never inside this call, unless `context` is gone by then. `done` reads the result, or
// catches the job's exception, through the future. Called on `context`'s thread.
template<typename F, typename Done>
void run(Lane lane, QObject *context, F &&job, Done &&done)
{
    using Result = std::invoke_result_t<std::decay_t<F>>;
    QFuture<Result> future = run(lane, std::forward<F>(job));
    // A watcher that goes with the context, rather than a continuation: a continuation's
    // context may be destroyed on its thread while the job's thread posts to it.
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::forward<Done>(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->future());
                     });
    watcher->setFuture(std::move(future));
}


// Starts `job` on `pool` (the Work lane's, or a test's own) with the given priority: a job of
// a lower one waits behind the pool's other queued jobs.
template<typename F>
auto runOn(QThreadPool &pool, int priority, F &&job)
{
    return QtConcurrent::task(std::forward<F>(job)).onThreadPool(pool).withPriority(priority).spawn();
}

// Starts `job` without waiting for it: its end matters to no one but the process's end.
template<typename F>
void post(Lane lane, F &&job)
{
    ensureRoomForThread(lane);
    pool(lane).start(std::function<void()>(std::forward<F>(job)));
}

// f(k) for every k in [0, n), on the Work pool and the calling thread; returns when all ended.
void forEach(size_t n, const std::function<void(size_t)> &f);

// The Work pool's number of threads (orvane-check keeps its readers' decodes busy with more).
void setWorkThreads(int count);

// Waits until every lane's jobs have ended or the deadline has passed: true if all ended.
bool waitForAll(QDeadlineTimer deadline);

} // namespace exec
