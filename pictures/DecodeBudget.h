#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QtGlobal>

namespace pictures {

// Memory that decodes running at the same time may hold between them. A decode reserves what
// it will need before it allocates any of it, and waits while the others hold too much: the
// total never goes over the capacity, however many threads decode.
class DecodeBudget
{
public:
    explicit DecodeBudget(qint64 capacity);
    DecodeBudget(const DecodeBudget &) = delete;
    DecodeBudget &operator=(const DecodeBudget &) = delete;

    // The one the program's decodes share unless told otherwise; 1 GB until the program sets
    // another capacity at start-up.
    static DecodeBudget &shared();

    // A reservation, given back when it goes.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        ~Lease();
        explicit operator bool() const { return m_budget != nullptr; }
        qint64 bytes() const { return m_bytes; }
        void release();

    private:
        friend class DecodeBudget;
        Lease(DecodeBudget *budget, qint64 bytes)
            : m_budget(budget)
            , m_bytes(bytes)
        {
        }
        DecodeBudget *m_budget = nullptr;
        qint64 m_bytes = 0;
    };

    enum class Refusal : quint8 { None, TooLarge, Waited, Cancelled };

    // Reserves `bytes`, waiting at most `wait` for other decodes to give enough back. An empty
    // lease when the bytes exceed the whole capacity (TooLarge, at once), the wait ran out
    // (Waited) or `cancel` was set meanwhile (Cancelled).
    Lease acquire(qint64 bytes, std::chrono::milliseconds wait, const std::atomic<bool> *cancel = nullptr,
                  Refusal *refusal = nullptr);

    void setCapacity(qint64 capacity);
    qint64 capacity() const;
    qint64 held() const;
    // The most held at once since the budget was made or the peak last reset.
    qint64 peak() const;
    void resetPeak();

private:
    void give(qint64 bytes);

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_capacity;
    qint64 m_held = 0;
    qint64 m_peak = 0;
};

} // namespace pictures
