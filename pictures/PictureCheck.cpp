#include "pictures/PictureCheck.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "exec/Executor.h"

namespace pictures {

namespace {

// Below the pool's default, so that a decode the picture view queues, or the fetch's own
// helpers, go before the next slice of a long check.
constexpr int kTaskPriority = -1;
// A decode stopped short for a reason other than cancelling (it could not get its memory in
// time, say) is tried again at the end, this often, before its last answer counts.
constexpr int kTries = 3;

} // namespace

struct PictureCheck::Private
{
    Reader reader;
    Sink sink;
    Finished finished;
    Options options;
    QThreadPool *pool = nullptr;
    int maxWorkers = 1;

    std::atomic<bool> cancel{false};
    Limits limits; // the options' own, with the cancel flag above

    // What is left to take.
    mutable std::mutex mutex;
    std::condition_variable idle;
    qsizetype rows = 0;
    bool ended = false;
    qsizetype cursor = 0;
    std::vector<bool> taken;
    std::vector<qsizetype> preferred;
    size_t preferredAt = 0;
    std::vector<qsizetype> retry;
    std::unordered_map<qsizetype, int> tries;
    // Running or queued. A worker queued when the check is cancelled still runs, and stops at once.
    int workers = 0;
    bool done = false;
    bool reported = false; // done, and the finished call made

    // What has been delivered.
    std::mutex sinkMutex;
    bool sinkClosed = false;
    std::atomic<qsizetype> checked{0};
};

std::shared_ptr<PictureCheck> PictureCheck::create(Reader reader, Sink sink, Finished finished, Options options)
{
    auto d = std::make_unique<Private>();
    d->reader = std::move(reader);
    d->sink = std::move(sink);
    d->finished = std::move(finished);
    d->options = options;
    d->limits = options.limits;
    d->limits.cancel = &d->cancel;
    d->pool = options.pool ? options.pool : &exec::pool(exec::Lane::Work);
    d->maxWorkers = qMax(1, options.workers > 0 ? options.workers : d->pool->maxThreadCount());
    return std::shared_ptr<PictureCheck>(new PictureCheck(std::move(d)));
}

PictureCheck::PictureCheck(std::unique_ptr<Private> p)
    : d(std::move(p))
{
}

PictureCheck::~PictureCheck() = default;

void PictureCheck::addRows(qsizetype count)
{
    {
        std::lock_guard lock(d->mutex);
        if (count <= d->rows || d->ended)
            return;
        d->rows = count;
        d->taken.resize(size_t(count), false);
    }
    spawn();
}

void PictureCheck::endOfRows()
{
    std::lock_guard sinkLock(d->sinkMutex);
    {
        std::lock_guard lock(d->mutex);
        if (d->ended)
            return;
        d->ended = true;
    }
    finishIfDone();
}

void PictureCheck::start(qsizetype count)
{
    addRows(count);
    endOfRows();
}

void PictureCheck::prefer(std::vector<qsizetype> rows)
{
    std::lock_guard lock(d->mutex);
    d->preferred = std::move(rows);
    d->preferredAt = 0;
}

void PictureCheck::cancel()
{
    d->cancel = true;
    {
        std::lock_guard sinkLock(d->sinkMutex);
        d->sinkClosed = true;
    }
    std::lock_guard lock(d->mutex);
    d->preferred.clear();
    d->idle.notify_all();
}

bool PictureCheck::cancelled() const
{
    return d->cancel;
}

qsizetype PictureCheck::rowCount() const
{
    std::lock_guard lock(d->mutex);
    return d->rows;
}

qsizetype PictureCheck::checkedCount() const
{
    return d->checked;
}

bool PictureCheck::finished() const
{
    std::lock_guard lock(d->mutex);
    return d->done;
}

bool PictureCheck::wait(int milliseconds)
{
    std::unique_lock lock(d->mutex);
    auto over = [this] { return d->reported || (d->cancel && d->workers == 0); };
    if (milliseconds < 0) {
        d->idle.wait(lock, over);
        return true;
    }
    return d->idle.wait_for(lock, std::chrono::milliseconds(milliseconds), over);
}

// Enough workers for the rows not yet taken, up to the pool's size. Called with no lock held.
void PictureCheck::spawn()
{
    std::lock_guard lock(d->mutex);
    if (d->cancel)
        return;
    const qsizetype left = d->rows - d->cursor + qsizetype(d->retry.size());
    const qsizetype wanted = qMin<qsizetype>(d->maxWorkers, left);
    for (qsizetype i = d->workers; i < wanted; ++i) {
        ++d->workers;
        enqueue();
    }
}

// Called with the mutex held; the caller has counted the worker already.
void PictureCheck::enqueue()
{
    // The job keeps the check alive until it has run.
    std::shared_ptr<PictureCheck> self = shared_from_this();
    exec::runOn(*d->pool, kTaskPriority, [self] { self->work(); });
}

bool PictureCheck::take(qsizetype &row)
{
    std::lock_guard lock(d->mutex);
    auto found = [&](qsizetype r) {
        d->taken[size_t(r)] = true;
        row = r;
        return true;
    };
    if (!d->cancel) {
        while (d->preferredAt < d->preferred.size()) {
            const qsizetype r = d->preferred[d->preferredAt++];
            if (r >= 0 && r < d->rows && !d->taken[size_t(r)])
                return found(r);
        }
        while (d->cursor < d->rows) {
            const qsizetype r = d->cursor++;
            if (!d->taken[size_t(r)])
                return found(r);
        }
        if (!d->retry.empty()) {
            row = d->retry.back();
            d->retry.pop_back();
            return true;
        }
    }
    // Nothing left for now. The worker stops counting here, under the same lock as the
    // looking, so that addRows() meanwhile starts another rather than rely on this one.
    --d->workers;
    d->idle.notify_all();
    return false;
}

// Called with the sink's lock held: the finished call comes once, after the last batch.
void PictureCheck::finishIfDone()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->sinkClosed || d->done || !d->ended || d->checked != d->rows)
            return;
        d->done = true;
    }
    if (d->finished)
        d->finished();
    // Who waits hears of the end once the finished call has been made.
    {
        std::lock_guard lock(d->mutex);
        d->reported = true;
    }
    d->idle.notify_all();
}

void PictureCheck::work()
{
    using Clock = std::chrono::steady_clock;
    std::vector<RowVerdict> batch;
    Clock::time_point first;
    bool counted = true; // take() has not let go of this worker
    bool full = false;
    qsizetype row = 0;
    while (!d->cancel) {
        if (!take(row)) {
            counted = false;
            break;
        }
        const Picture picture = d->reader(row);
        Verdict verdict = check(picture.bytes, picture.isNull, d->limits);
        if (d->cancel)
            break;
        if (!verdict.final) {
            {
                std::lock_guard lock(d->mutex);
                if (++d->tries[row] < kTries) {
                    d->retry.insert(d->retry.begin(), row);
                    continue;
                }
            }
            // A header that looks right is no verdict: the picture could not be checked in time.
            if (verdict.info.state == State::Fine) {
                verdict.info.state = State::TooSlow;
                if (verdict.info.problem.isEmpty())
                    verdict.info.problem = QStringLiteral("it could not be decoded in the time it was given");
            }
            verdict.final = true;
        }
        if (batch.empty())
            first = Clock::now();
        batch.push_back({row, std::move(verdict)});
        if (qsizetype(batch.size()) >= d->options.batchRows
            || Clock::now() - first >= std::chrono::milliseconds(d->options.batchMilliseconds)) {
            full = true;
            break;
        }
    }
    if (!batch.empty()) {
        std::lock_guard sinkLock(d->sinkMutex);
        if (!d->sinkClosed) {
            const qsizetype n = qsizetype(batch.size());
            d->sink(std::move(batch));
            d->checked += n;
            finishIfDone();
        }
    }
    if (!counted)
        return;
    std::lock_guard lock(d->mutex);
    if (full && !d->cancel) {
        // Back into the queue behind whatever else waits for the pool, still counted.
        enqueue();
        return;
    }
    --d->workers;
    d->idle.notify_all();
}

} // namespace pictures
