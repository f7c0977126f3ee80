#pragma once

#include <condition_variable>
#include <mutex>

#include <QByteArray>

// Large blocks of memory that a fetch copies values into, and the page faults taken ahead of
// the copying.
namespace arena {

// From this size on a block asks the kernel for 2 MB pages: one fault for 512 small ones.
constexpr qsizetype kHuge = 8 * 1024 * 1024;

// A block of `size` uninitialised bytes.
QByteArray make(qsizetype size);
// Makes the block `size` bytes long, its contents kept. A large block grows where its pages
// lie (the kernel moves them to a larger range), so that growing it costs no copy of what it
// holds. Nothing may be using the block's old address meanwhile.
void grow(QByteArray &block, qsizetype size);
// The pages of the block past its first `used` bytes go back to the system.
void releaseTail(QByteArray &block, qsizetype used);

// Takes the page faults of the ranges it is given on the executor's lane for memory, ahead of
// the copying: a fresh page costs a fault and a zeroing, which together cost more than copying
// into it. Faulting pages in leaves their contents alone, so the copying may go on meanwhile.
// The destructor waits for every range asked for.
class Prefaulter
{
public:
    Prefaulter() = default;
    ~Prefaulter();
    Prefaulter(const Prefaulter &) = delete;
    Prefaulter &operator=(const Prefaulter &) = delete;

    void ask(char *begin, qsizetype length);

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_pending = 0;
};

} // namespace arena
