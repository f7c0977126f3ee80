#include "db/Arena.h"

#include <atomic>
#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

#include "exec/Executor.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace arena {

namespace {

quintptr pageSize()
{
    static const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    return page;
}

// Kernels before 5.14 do not know the call: then the copying takes the faults itself.
std::atomic<bool> populateWorks{true};

void askHugePages(QByteArray &block, qsizetype from)
{
    if (block.size() < kHuge)
        return;
    constexpr quintptr huge = 2 * 1024 * 1024;
    const quintptr begin = (quintptr(block.data()) + quintptr(from) + huge - 1) & ~(huge - 1);
    const quintptr end = (quintptr(block.data()) + quintptr(block.size())) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

QByteArray make(qsizetype size)
{
    QByteArray block(size, Qt::Uninitialized);
    askHugePages(block, 0);
    return block;
}

void grow(QByteArray &block, qsizetype size)
{
    const qsizetype old = block.size();
    if (size <= old)
        return;
    // An exact reservation of a block no one else shares is a realloc, and glibc's realloc of a
    // mapped block is an mremap: the pages move, their bytes are not copied.
    block.reserve(size);
    block.resize(size);
    askHugePages(block, old);
}

void releaseTail(QByteArray &block, qsizetype used)
{
    if (block.size() < kHuge)
        return;
    const quintptr page = pageSize();
    const char *data = block.constData();
    const quintptr begin = (quintptr(data) + quintptr(used) + page - 1) & ~(page - 1);
    const quintptr end = (quintptr(data) + quintptr(block.size())) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

Prefaulter::~Prefaulter()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending == 0; });
}

void Prefaulter::ask(char *begin, qsizetype length)
{
    if (!populateWorks.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard lock(m_mutex);
        ++m_pending;
    }
    // On a lane of its own: among the picture check's decodes and the painter's fills the faults
    // would queue behind them, and every job would contend for its one lock.
    try {
        exec::post(exec::Lane::Memory, [this, begin, length] {
            const quintptr page = pageSize();
            const quintptr from = quintptr(begin) & ~(page - 1);
            const quintptr to = (quintptr(begin) + quintptr(length) + page - 1) & ~(page - 1);
            if (madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
                populateWorks = false;
            std::lock_guard lock(m_mutex);
            if (--m_pending == 0)
                m_idle.notify_all();
        });
    } catch (const std::bad_alloc &) {
        // No room for another thread: the copying takes the faults itself.
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0)
            m_idle.notify_all();
    }
}

} // namespace arena
