/*
 * Reservations are numbers counted against a capacity under one mutex; no memory is allocated
 * here. acquire() adds to the count and hands out a Lease, and releasing or destroying that lease
 * goes through give(), which subtracts the bytes and wakes the waiters. A lease keeps a plain
 * pointer to its budget, so the budget must outlive it.
 */
#include "pictures/DecodeBudget.h"

namespace pictures {

DecodeBudget::DecodeBudget(qint64 capacity)
    : m_capacity(qMax<qint64>(0, capacity))
{
}

DecodeBudget &DecodeBudget::shared()
{
    static DecodeBudget budget(1024LL * 1024 * 1024);
    return budget;
}

// The source is left without a budget, so its destructor gives nothing back and the bytes are
// returned once.
DecodeBudget::Lease::Lease(Lease &&other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_bytes(std::exchange(other.m_bytes, 0))
{
}

DecodeBudget::Lease &DecodeBudget::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        // What this lease already holds goes back first; overwritten, it would stay counted for
        // good.
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

DecodeBudget::Lease::~Lease()
{
    release();
}

void DecodeBudget::Lease::release()
{
    if (m_budget)
        m_budget->give(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

DecodeBudget::Lease DecodeBudget::acquire(qint64 bytes, std::chrono::milliseconds wait, const std::atomic<bool> *cancel,
                                          Refusal *refusal)
{
    auto refuse = [refusal](Refusal why) {
        if (refusal)
            *refusal = why;
        return Lease();
    };
    bytes = qMax<qint64>(0, bytes);
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(m_mutex);
    if (bytes > m_capacity)
        return refuse(Refusal::TooLarge);
    // With a capacity of 100 and 70 held, a request for 40 waits until at most 60 are held.
    while (m_held + bytes > m_capacity) {
        if (cancel && cancel->load())
            return refuse(Refusal::Cancelled);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return refuse(Refusal::Waited);
        // A cancel flag has no way to wake us: look at it now and then.
        m_freed.wait_until(lock, std::min(until, now + std::chrono::milliseconds(20)));
        // The wait lets go of the mutex, so setCapacity() may have lowered the capacity below this
        // request meanwhile.
        if (bytes > m_capacity)
            return refuse(Refusal::TooLarge);
    }
    m_held += bytes;
    m_peak = qMax(m_peak, m_held);
    if (refusal)
        *refusal = Refusal::None;
    return Lease(this, bytes);
}

void DecodeBudget::give(qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
    // Waiters want different amounts: waking just one could pick a request that still does not
    // fit.
    m_freed.notify_all();
}

void DecodeBudget::setCapacity(qint64 capacity)
{
    {
        std::lock_guard lock(m_mutex);
        // Leases already out are kept, so m_held may exceed a lowered capacity until they come
        // back.
        m_capacity = qMax<qint64>(0, capacity);
    }
    m_freed.notify_all();
}

qint64 DecodeBudget::capacity() const
{
    std::lock_guard lock(m_mutex);
    return m_capacity;
}

qint64 DecodeBudget::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

qint64 DecodeBudget::peak() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void DecodeBudget::resetPeak()
{
    std::lock_guard lock(m_mutex);
    m_peak = m_held;
}

} // namespace pictures
