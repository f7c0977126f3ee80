// GIF's frames checked without pixels: every frame's LZW codes decoded and counted against its
// size, with nothing but the code table in memory, however large the frames. Qt's reader is
// lenient where giflib is not (it fills a frame whose data ends early), so its verdict alone
// would call such a frame fine. The pixels shown still come from Qt's reader.
#include <array>

#include "pictures/Decoders.h"

namespace pictures::detail {

namespace {

// Reads the frame's sub-blocks as one stream of bits, low bit first.
class Codes
{
public:
    Codes(const uchar *data, qint64 size, qint64 pos)
        : m_data(data)
        , m_size(size)
        , m_pos(pos)
    {
    }
    // The next code of `width` bits; -1 when the sub-blocks (or the bytes) end before it.
    int next(int width)
    {
        while (m_bits < width) {
            if (m_left == 0) {
                if (m_pos >= m_size)
                    return -1;
                m_left = m_data[m_pos++];
                if (m_left == 0) {
                    m_ended = true;
                    return -1;
                }
            }
            if (m_pos >= m_size)
                return -1;
            m_acc |= quint32(m_data[m_pos++]) << m_bits;
            m_bits += 8;
            --m_left;
        }
        const int code = int(m_acc & ((1u << width) - 1));
        m_acc >>= width;
        m_bits -= width;
        return code;
    }
    // Skips the rest of the frame's sub-blocks, to the block after them; false when the bytes
    // end first.
    bool skipRest()
    {
        if (m_ended)
            return true;
        m_pos += m_left;
        for (;;) {
            if (m_pos >= m_size)
                return false;
            const int n = m_data[m_pos++];
            if (n == 0)
                return true;
            m_pos += n;
        }
    }
    qint64 pos() const { return m_pos; }

private:
    const uchar *m_data;
    qint64 m_size;
    qint64 m_pos;
    int m_left = 0; // bytes left in the current sub-block
    quint32 m_acc = 0;
    int m_bits = 0;
    bool m_ended = false;
};

// The frame's pixels decoded and counted; an empty string when they are all there. Codes are
// taken as giflib takes them, a code not yet defined included, so that the verdict is giflib's:
// it is damaged where a code's string cannot be traced back to a pixel.
QString decodeFrame(Codes &codes, int minimum, qint64 pixels, const Clock &clock, bool *stopped)
{
    if (minimum < 2 || minimum > 11)
        return QStringLiteral("its code size of %1 bits is not one GIF allows").arg(minimum);
    constexpr int kMaxCode = 4095, kNone = 4098;
    const int clear = 1 << minimum, end = clear + 1;
    std::array<int, kMaxCode + 1> prefix;
    prefix.fill(kNone);
    int running = end + 1, width = minimum + 1, top = 1 << width, last = kNone;
    qint64 count = 0;
    int sinceLook = 0;
    auto defective = [] { return QStringLiteral("its data holds a code that stands for no pixels"); };
    while (count < pixels) {
        const int code = codes.next(width);
        if (code < 0)
            return QStringLiteral("its data ends before its pixels do");
        if (running < kMaxCode + 2 && ++running > top && width < 12) {
            top <<= 1;
            ++width;
        }
        if (code == end)
            return QStringLiteral("its data ends before its pixels do");
        if (code == clear) {
            prefix.fill(kNone);
            running = end + 1;
            width = minimum + 1;
            top = 1 << width;
            last = kNone;
            continue;
        }
        if (code < clear) {
            count += 1;
        } else {
            int length = 0, at;
            if (prefix[size_t(code)] == kNone) {
                at = last; // the code being defined: the last code's string and one pixel more
                ++length;
            } else {
                at = code;
            }
            while (length < kMaxCode && at > clear && at <= kMaxCode) {
                ++length;
                at = prefix[size_t(at)];
            }
            if (length >= kMaxCode || at > kMaxCode)
                return defective();
            count += length + 1;
        }
        if (last != kNone && running - 2 <= kMaxCode && prefix[size_t(running - 2)] == kNone)
            prefix[size_t(running - 2)] = last;
        last = code;
        if (++sinceLook == 4096) {
            sinceLook = 0;
            if (clock.cancelled() || clock.late()) {
                *stopped = true;
                return {};
            }
        }
    }
    return {};
}

} // namespace

Outcome checkGifFrames(const Job &job)
{
    Outcome out;
    Clock clock(*job.limits);
    clock.start();
    const uchar *p = job.data;
    const qint64 n = job.size;
    auto has = [n](qint64 pos, qint64 len) { return pos >= 0 && len >= 0 && pos <= n && len <= n - pos; };
    auto le16 = [p](qint64 pos) { return int(p[pos]) | int(p[pos + 1]) << 8; };
    auto cut = [&out] {
        out.state = State::Damaged;
        out.reason = QStringLiteral("the data ends before the picture does");
        return out;
    };
    if (!has(0, 13))
        return cut();
    const int flags = p[10];
    qint64 pos = 13 + ((flags & 0x80) ? 3 * (2 << (flags & 7)) : 0);
    int frame = 0;
    for (;;) {
        if (!has(pos, 1))
            return cut();
        const int block = p[pos];
        if (block == 0x3B)
            return out;
        if (block == 0x21) {
            Codes skip(p, n, pos + 2);
            if (!has(pos, 2) || !skip.skipRest())
                return cut();
            pos = skip.pos();
            continue;
        }
        if (block != 0x2C || !has(pos, 10))
            return cut();
        ++frame;
        const qint64 pixels = qint64(le16(pos + 5)) * le16(pos + 7);
        const int local = p[pos + 9];
        pos += 10 + ((local & 0x80) ? 3 * (2 << (local & 7)) : 0);
        if (!has(pos, 1))
            return cut();
        Codes codes(p, n, pos + 1);
        bool stopped = false;
        const QString wrong = decodeFrame(codes, p[pos], pixels, clock, &stopped);
        if (stopped) {
            if (clock.cancelled())
                stopForCancel(out);
            else
                stopForTime(out, *job.limits);
            return out;
        }
        if (!wrong.isEmpty()) {
            out.state = State::Damaged;
            out.reason = QStringLiteral("frame %1: %2").arg(frame).arg(wrong);
            return out;
        }
        if (!codes.skipRest())
            return cut();
        pos = codes.pos();
    }
}

} // namespace pictures::detail
