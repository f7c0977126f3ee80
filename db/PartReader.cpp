/*
 * Worker jobs claim parts by index, each fetches its parts over a connection of its own, and the
 * calling thread hands the finished ones on in index order. One mutex and one condition variable
 * guard the state they share: workers wait there for the window to move, the caller for its next
 * part. A failure on either side sets the stop flag and wakes both. The caller waits for the jobs
 * on every path once one has started, then rethrows the first error.
 */
#include "db/PartReader.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include <QFuture>

#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "exec/Executor.h"

namespace {

struct Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    // Claims run ahead of deliveries, but a worker claims only while next < taken + window.
    qsizetype next = 0;  // the next part to claim
    qsizetype taken = 0; // parts handed to the caller
    std::vector<std::unique_ptr<TADODataSet>> done;
    std::exception_ptr error;
    bool stop = false;
    // Counts jobs not yet ended, queued ones included; at zero no further part can arrive.
    int running = 0;
    int reading = 0; // workers that had a connection

    // Separate from mutex, so a slow progress callback does not hold up claims and deliveries.
    std::mutex progressMutex;
    qsizetype rows = 0;

    // Keeps the first error only; later ones merely repeat the stop. Must be called without the
    // mutex held, as it locks it.
    void fail(std::exception_ptr e)
    {
        std::lock_guard lock(mutex);
        if (!error)
            error = std::move(e);
        stop = true;
        changed.notify_all();
    }
};

void work(Shared &s, const std::vector<PartQuery> &ranges, std::shared_ptr<TADOConnection> connection,
          const ConnectionFactory &newConnection, qsizetype window, const PartReadOptions &options)
{
    // A job that starts after a failure skips the cost of opening a connection.
    bool stopped;
    {
        std::lock_guard lock(s.mutex);
        stopped = s.stop;
    }
    if (!connection && !stopped) {
        try {
            connection = newConnection();
        } catch (...) {
            // Fewer connections, not a failure: the others read every part.
        }
    }
    if (connection) {
        {
            std::lock_guard lock(s.mutex);
            ++s.reading;
        }
        for (;;) {
            qsizetype index = -1;
            {
                std::unique_lock lock(s.mutex);
                s.changed.wait(lock, [&] { return s.stop || s.next >= qsizetype(ranges.size()) || s.next < s.taken + window; });
                if (s.stop || s.next >= qsizetype(ranges.size()))
                    break;
                // Claimed under the lock, so no two workers read the same part; the reading itself
                // runs unlocked.
                index = s.next++;
            }
            const PartQuery &range = ranges[size_t(index)];
            try {
                auto part = std::make_unique<TADODataSet>();
                part->setConnection(connection);
                part->setCommandText(range.sql);
                part->setParameters(range.parameters);
                part->setExpectedSize(range.rows, range.bytes);
                part->setLongestValue(range.longestValue);
                if (options.progress) {
                    // The data set reports its own running total, so only the difference is added:
                    // 1024, 2048, 2500 add 1024, 1024 and 452. When open() runs the query again
                    // its count restarts, and a negative difference takes the first run's rows
                    // back.
                    part->setFetchProgress([&s, &options, counted = qsizetype(0)](qsizetype rows) mutable {
                        std::lock_guard lock(s.progressMutex);
                        s.rows += rows - counted;
                        counted = rows;
                        options.progress(s.rows);
                    });
                }
                part->open();
                // The callback refers to the shared state and the caller's options, so it is
                // dropped before the part is handed over.
                part->setFetchProgress({});
                std::lock_guard lock(s.mutex);
                s.done[size_t(index)] = std::move(part);
                s.changed.notify_all();
            } catch (...) {
                s.fail(std::current_exception());
                break;
            }
        }
    }
    // Let go before the lock is taken, since closing a connection can take time.
    connection.reset();
    std::lock_guard lock(s.mutex);
    --s.running;
    s.changed.notify_all();
}

} // namespace

PartReadReport readParts(const std::vector<PartQuery> &ranges, const std::shared_ptr<TADOConnection> &first,
                          const ConnectionFactory &newConnection,
                          const std::function<void(qsizetype index, TADODataSet &part)> &take,
                          const PartReadOptions &options)
{
    PartReadReport report;
    report.ranges = qsizetype(ranges.size());
    if (ranges.empty())
        return report;
    const int connections = int(std::clamp<qsizetype>(qsizetype(options.connections), 1, qsizetype(ranges.size())));
    // With 4 connections and 2 ahead, parts 0 to 5 can be claimed at first, and part 6 once part 0
    // is handed over.
    const qsizetype window = connections + qMax(0, options.ahead);

    // Without a way to open more connections the first reads every part.
    const int threads = newConnection ? connections : 1;
    auto s = std::make_shared<Shared>();
    s->done.resize(ranges.size());
    s->running = threads;
    // Jobs on the network lane, so that the parts never wait behind picture work; a job the
    // system cannot give a thread (no memory for its stack) means fewer connections, and none
    // at all means the memory ran out.
    std::vector<QFuture<void>> workers;
    // Reserved up front so that push_back cannot throw after a job has started, which would lower
    // running twice for it.
    workers.reserve(size_t(threads));
    for (int w = 0; w < threads; ++w) {
        try {
            workers.push_back(exec::run(exec::Lane::Network, [s, &ranges, connection = w == 0 ? first : nullptr, &newConnection,
                                                             window, &options]() mutable {
                work(*s, ranges, std::move(connection), newConnection, window, options);
            }));
        } catch (const std::bad_alloc &) {
            std::lock_guard lock(s->mutex);
            // Without this the caller could wait for ever for a job that never began.
            --s->running;
            s->changed.notify_all();
        }
    }

    // The workers refer to the caller's arguments: they must all have stopped before this returns.
    auto finish = [&s, &workers] {
        {
            std::lock_guard lock(s->mutex);
            s->stop = true;
            s->changed.notify_all();
        }
        for (QFuture<void> &f : workers)
            f.waitForFinished();
    };
    if (workers.empty())
        throw std::bad_alloc();
    try {
        for (qsizetype i = 0; i < qsizetype(ranges.size()); ++i) {
            std::unique_ptr<TADODataSet> part;
            {
                std::unique_lock lock(s->mutex);
                // An error wins over a part that is ready. The last test covers workers that all
                // ended without a connection, which leaves parts unread.
                s->changed.wait(lock, [&] { return s->done[size_t(i)] || s->error || s->running == 0; });
                if (s->error)
                    break;
                if (!s->done[size_t(i)])
                    throw EDatabaseError(QStringLiteral("No connection was left to read the result"));
                part = std::move(s->done[size_t(i)]);
                ++s->taken;
                s->changed.notify_all();
            }
            // Runs without the lock, so workers go on fetching meanwhile; the part is destroyed
            // right after unless its contents were moved out.
            take(i, *part);
        }
    } catch (...) {
        s->fail(std::current_exception());
    }
    finish();
    // Needs no lock, as every job has ended by now.
    report.connections = s->reading;
    if (s->error)
        std::rethrow_exception(s->error);
    return report;
}
