#include "exec/Executor.h"

#include <QFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <numeric>
#include <vector>

#include <sys/resource.h>

namespace exec {

namespace {

// A thread's stack, as Qt's pools ask for it (the system's default: 8 MiB on Linux), and room
// for the job's first allocations.
constexpr qint64 kThreadRoom = 16 * 1024 * 1024;

QThreadPool *makeNetworkPool()
{
    auto *p = new QThreadPool;
    // Every waiting job holds its thread: the pool never makes one wait behind another.
    p->setMaxThreadCount(1024);
    return p;
}

QThreadPool *makeMemoryPool()
{
    auto *p = new QThreadPool;
    p->setMaxThreadCount(2);
    return p;
}

qint64 mappedBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

} // namespace

QThreadPool &pool(Lane lane)
{
    // Never destroyed: a job blocked in a driver may outlive the statics at the process's end.
    static QThreadPool *const network = makeNetworkPool();
    static QThreadPool *const memory = makeMemoryPool();
    switch (lane) {
    case Lane::Network:
        return *network;
    case Lane::Memory:
        return *memory;
    case Lane::Work:
        break;
    }
    return *QThreadPool::globalInstance();
}

void ensureRoomForThread(Lane lane)
{
    if (lane != Lane::Network)
        return;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    if (mappedBytes() + kThreadRoom > qint64(limit.rlim_cur))
        throw std::bad_alloc();
}

void forEach(size_t n, const std::function<void(size_t)> &f)
{
    if (n == 0)
        return;
    if (n == 1) {
        f(0);
        return;
    }
    std::vector<size_t> which(n);
    std::iota(which.begin(), which.end(), size_t(0));
    QtConcurrent::blockingMap(&pool(Lane::Work), which, [&f](size_t k) { f(k); });
}

void setWorkThreads(int count)
{
    pool(Lane::Work).setMaxThreadCount(count);
}

bool waitForAll(QDeadlineTimer deadline)
{
    for (Lane lane : {Lane::Network, Lane::Work, Lane::Memory}) {
        // remainingTime() is -1 for a deadline that never passes, as waitForDone's "for ever".
        const int msecs = deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
        if (!pool(lane).waitForDone(msecs))
            return false;
    }
    return true;
}

} // namespace exec
