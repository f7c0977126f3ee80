#pragma once

// What the format decoders share; not for use outside pictures/.
#include <chrono>

#include <QImage>
#include <QString>

#include "pictures/Verify.h"

namespace pictures::detail {

struct Job
{
    const uchar *data = nullptr;
    qint64 size = 0;
    Format format = Format::Unknown;
    const Limits *limits = nullptr;
    QSize header;        // the size the header gives
    bool pixels = false; // render: make an image; check: decode only
    QSize bounds;        // for pixels: fit within, or full size when empty
};

struct Outcome
{
    State state = State::Fine;
    QString reason;
    bool fromHeader = false; // the reason is the header's, which inspect() may have given already
    bool final = true;
    int width = 0; // the picture's own, 0 when the header did not tell
    int height = 0;
    qint64 reserved = 0;
    qint64 trailing = 0; // bytes after the picture's end
    QImage image;
};

// The time budget of one decode, and its cancel flag.
class Clock
{
public:
    explicit Clock(const Limits &limits)
        : m_limits(limits)
    {
    }
    void start() { m_end = std::chrono::steady_clock::now() + m_limits.time; }
    bool late() const { return std::chrono::steady_clock::now() > m_end; }
    // Time a view spends making the picture it shows, rather than decoding it, is not counted,
    // so that a view reaches the check's verdict. The budget grows by half of itself at most,
    // so that the time stays bounded.
    void extend(std::chrono::steady_clock::duration d)
    {
        const auto most = std::chrono::steady_clock::duration(m_limits.time) / 2 - m_extended;
        d = std::min(d, most);
        m_end += d;
        m_extended += d;
    }
    bool cancelled() const { return m_limits.cancel && m_limits.cancel->load(std::memory_order_relaxed); }

private:
    const Limits &m_limits;
    std::chrono::steady_clock::time_point m_end = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::duration m_extended{0};
};

// Reserves `bytes` for the decode from the caller's budget. On refusal fills `out` (TooLarge,
// or not final) and returns an empty lease with ok false.
struct Reservation
{
    DecodeBudget::Lease lease;
    bool ok = false;
};
Reservation reserve(const Job &job, qint64 bytes, Outcome &out);

// Fills `out` (TooLarge) and returns true when width × height is over Limits::pixels.
bool overPixels(const Job &job, qint64 width, qint64 height, Outcome &out);

// The size a picture of `size` is shown at for `bounds`, as render() promises.
QSize targetSize(QSize size, QSize bounds, qint64 memory);

void stopForTime(Outcome &out, const Limits &limits);
void stopForCancel(Outcome &out);
// True, with `out` saying why, when the decode was cancelled or is over its time.
bool stoppedByClock(const Clock &clock, const Job &job, Outcome &out);
QString megabytes(qint64 bytes);
// "1,024 bytes after the picture's end"
QString trailingText(qint64 bytes);

Outcome decodeJpeg(const Job &job);
Outcome decodePng(const Job &job);
Outcome decodeTga(const Job &job);
Outcome checkSvg(const Job &job); // never drawn: Unverified or Damaged
Outcome decodeWithQt(const Job &job); // GIF, BMP, TIFF, WEBP, ICO
// Every frame's data decoded and counted, no pixels kept: Fine, Damaged, TooSlow or stopped.
Outcome checkGifFrames(const Job &job);

} // namespace pictures::detail
