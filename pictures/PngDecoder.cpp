// PNG through libpng, called directly: its error and warning functions are ours, every
// allocation it makes goes through an allocator that refuses past the decode's share, and the
// rows are read one at a time into one row buffer, an interlaced picture pass by pass, so that
// memory follows the width and never the height.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <vector>

#include <png.h>

#include "pictures/Decoders.h"

namespace pictures::detail {

namespace {

enum class Stop : quint8 { None, Error, Warning, Memory };

struct Context
{
    const uchar *data = nullptr;
    qint64 size = 0;
    qint64 pos = 0;
    qint64 allowed = 0; // what libpng may allocate
    qint64 used = 0;
    bool refused = false;
    Stop stop = Stop::None;
    char message[256] = {};
};

Context &context(png_const_structrp png)
{
    return *static_cast<Context *>(png_get_error_ptr(png));
}

void keep(Context &c, Stop stop, png_const_charp message)
{
    c.stop = stop;
    std::snprintf(c.message, sizeof c.message, "%s", message ? message : "");
}

void onError(png_structp png, png_const_charp message)
{
    Context &c = context(png);
    keep(c, c.refused ? Stop::Memory : Stop::Error, message);
    png_longjmp(png, 1);
}

// libpng warns where it goes on past something wrong (a CRC mismatch in an ancillary chunk,
// data left over): the picture is damaged, and there is no need to read on.
void onWarning(png_structp png, png_const_charp message)
{
    Context &c = context(png);
    keep(c, c.refused ? Stop::Memory : Stop::Warning, message);
    png_longjmp(png, 1);
}

void readData(png_structp png, png_bytep to, size_t length)
{
    Context &c = *static_cast<Context *>(png_get_io_ptr(png));
    if (qint64(length) > c.size - c.pos)
        png_error(png, "the data ends before the picture does");
    std::memcpy(to, c.data + c.pos, length);
    c.pos += qint64(length);
}

// Each block carries its size in front, so that what is given back can be counted off.
constexpr size_t kHeader = 16;

png_voidp allocate(png_structp png, png_alloc_size_t size)
{
    Context &c = *static_cast<Context *>(png_get_mem_ptr(png));
    if (qint64(size) > c.allowed - c.used) {
        c.refused = true;
        return nullptr;
    }
    auto *block = static_cast<uchar *>(std::malloc(size + kHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    c.used += qint64(size);
    return block + kHeader;
}

void release(png_structp png, png_voidp p)
{
    if (!p)
        return;
    Context &c = *static_cast<Context *>(png_get_mem_ptr(png));
    uchar *block = static_cast<uchar *>(p) - kHeader;
    png_alloc_size_t size;
    std::memcpy(&size, block, sizeof size);
    c.used -= qint64(size);
    std::free(block);
}

template <typename F>
bool guarded(png_structp png, F &&f)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    f();
    return true;
}

// Shrinks a picture by summing its pixels into cells of f × f and averaging each cell, so that
// a large picture shown small needs memory for the small one only. In a large cell, a grid of
// 4 × 4 samples is enough for the eye. An interlaced picture arrives pass by pass, so the sums
// of every cell are kept; any other needs the sums of one row of cells at a time.
class Shrink
{
public:
    Shrink(int width, int height, int factor, bool everyRow)
        : m_width(width)
        , m_height(height)
        , m_factor(factor)
        , m_step(qMax(1, factor / 4))
        , m_grid(everyRow)
        , m_image((width + factor - 1) / factor, (height + factor - 1) / factor, QImage::Format_RGBA8888)
    {
        m_sums.assign(size_t(m_image.width()) * (m_grid ? size_t(m_image.height()) : 1) * 4, 0);
    }
    static qint64 bytes(int width, int height, int factor, bool everyRow)
    {
        const qint64 w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
        return w * h * 4 + w * (everyRow ? h : 1) * 16;
    }
    bool ok() const { return !m_image.isNull(); }

    // The `count` RGBA pixels at (x0, y), (x0 + dx, y), ...
    void add(int y, int x0, int dx, const uchar *pixels, int count)
    {
        if ((y % m_factor) % m_step != 0)
            return;
        const int cy = y / m_factor;
        if (!m_grid && cy != m_row) {
            if (m_row >= 0)
                flush(m_row);
            m_row = cy;
        }
        quint32 *sums = m_sums.data() + (m_grid ? size_t(cy) * size_t(m_image.width()) * 4 : 0);
        auto put = [](quint32 *s, const uchar *p) { s[0] += p[0], s[1] += p[1], s[2] += p[2], s[3] += p[3]; };
        if (dx == 1 && x0 == 0) {
            for (int x = 0, cx = 0; x < count; x += m_factor, ++cx)
                for (int i = x, end = qMin(count, x + m_factor); i < end; i += m_step)
                    put(sums + size_t(cx) * 4, pixels + size_t(i) * 4);
            return;
        }
        for (int i = 0, x = x0; i < count; ++i, x += dx)
            if ((x % m_factor) % m_step == 0)
                put(sums + size_t(x / m_factor) * 4, pixels + size_t(i) * 4);
    }
    QImage finish()
    {
        if (m_grid) {
            for (int cy = 0; cy < m_image.height(); ++cy)
                flush(cy);
        } else if (m_row >= 0) {
            flush(m_row);
        }
        return m_image;
    }

private:
    int samples(int extent) const { return (extent + m_step - 1) / m_step; }
    void flush(int cy)
    {
        const quint32 *sums = m_sums.data() + (m_grid ? size_t(cy) * size_t(m_image.width()) * 4 : 0);
        uchar *line = m_image.scanLine(cy);
        const int rows = samples(qMin(m_factor, m_height - cy * m_factor));
        for (int cx = 0; cx < m_image.width(); ++cx) {
            const quint32 n = quint32(samples(qMin(m_factor, m_width - cx * m_factor)) * rows);
            for (int k = 0; k < 4; ++k)
                line[cx * 4 + k] = uchar((sums[cx * 4 + k] + n / 2) / n);
        }
        if (!m_grid)
            std::fill(m_sums.begin(), m_sums.end(), 0);
    }

    int m_width, m_height, m_factor, m_step;
    bool m_grid;
    int m_row = -1;
    QImage m_image;
    std::vector<quint32> m_sums;
};

} // namespace

Outcome decodePng(const Job &job)
{
    Outcome out;
    Clock clock(*job.limits);
    Context c;
    c.data = job.data;
    c.size = job.size;
    // Enough to read the header; the rest is granted once the header tells the width.
    c.allowed = qMin<qint64>(job.limits->memory, 1024 * 1024);

    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &c, onError, onWarning, &c, allocate, release);
    if (!png) {
        out.state = State::TooLarge;
        out.reason = QStringLiteral("there is not enough memory to decode it");
        return out;
    }
    png_infop info = nullptr;
    auto finish = [&](Outcome &o) -> Outcome {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        switch (c.stop) {
        case Stop::None:
            break;
        case Stop::Memory:
            o.state = State::TooLarge;
            o.reason = QStringLiteral("decoding it needs more than the %1 a decode may use").arg(megabytes(job.limits->memory));
            break;
        case Stop::Error:
        case Stop::Warning:
            o.state = State::Damaged;
            o.reason = QString::fromLatin1(c.message);
            break;
        }
        if (o.state != State::Fine)
            o.image = QImage();
        return std::move(o);
    };

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    size_t rawRowBytes = 0;
    if (!guarded(png, [&] {
            info = png_create_info_struct(png);
            if (!info)
                png_error(png, "out of memory");
            png_set_read_fn(png, &c, readData);
            png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
            png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
            // CRC mismatches are errors in critical chunks and warnings in the others; both are
            // reported, neither is passed over.
            png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_WARN_DISCARD);
            // Ancillary chunks are read and their CRCs checked, but what they say (colour
            // profiles, text) is not interpreted: a profile libpng dislikes is no damage.
            png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
            png_read_info(png, info);
            png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
            rawRowBytes = png_get_rowbytes(png, info);
        }))
        return finish(out);
    out.width = int(width);
    out.height = int(height);
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    if (overPixels(job, width, height, out))
        return finish(out);

    // libpng keeps two rows of at most 8 bytes a pixel, and the inflater's window.
    const qint64 libpngNeed = 2 * (qint64(width) * 8 + 64) + 512 * 1024;
    const qint64 need = libpngNeed + qint64(width) * 8 + 64;

    QSize target;
    int factor = 1;
    qint64 pixelNeed = 0;
    const qint64 cap = qMin(job.limits->memory, job.limits->budget ? job.limits->budget->capacity() : job.limits->memory);
    if (job.pixels && cap - need > 0) {
        const qint64 room = cap - need;
        target = targetSize(QSize(out.width, out.height), job.bounds, room / 3);
        factor = qMax(1, int(qMin(double(width) / target.width(), double(height) / target.height())));
        // With a factor of 1 the pixels go straight into the picture; with a larger one, into
        // the sums.
        auto cost = [&](int f) {
            return (f == 1 ? qint64(width) * height * 4 : Shrink::bytes(int(width), int(height), f, interlaced)) +
                   qint64(target.width()) * target.height() * 4;
        };
        while (cost(factor) > room && factor < int(qMax(width, height)))
            factor *= 2;
        pixelNeed = cost(factor) <= room ? cost(factor) : 0;
    }
    const bool pixels = pixelNeed > 0;

    Reservation reservation = reserve(job, need + pixelNeed, out);
    if (!reservation.ok)
        return finish(out);
    c.allowed = libpngNeed;
    clock.start();

    QImage image;
    std::optional<Shrink> shrink;
    int passes = 1;
    if (!guarded(png, [&] {
            if (pixels) {
                png_set_expand(png);
                png_set_scale_16(png);
                png_set_gray_to_rgb(png);
                png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
                if (factor == 1 && interlaced)
                    passes = png_set_interlace_handling(png);
            }
            png_read_update_info(png, info);
        }))
        return finish(out);
    if (pixels) {
        if (factor == 1)
            image = QImage(int(width), int(height), QImage::Format_RGBA8888);
        else
            shrink.emplace(int(width), int(height), factor, interlaced);
        if (factor == 1 ? image.isNull() : !shrink->ok()) {
            out.state = State::TooLarge;
            out.reason = QStringLiteral("there is not enough memory to show it");
            return finish(out);
        }
    }
    std::vector<png_byte> row(qMax<size_t>(rawRowBytes, size_t(width) * 8) + 64);

    auto stopped = [&] {
        return stoppedByClock(clock, job, out);
    };

    if (pixels && factor == 1) {
        // libpng fills in each pass over what the earlier ones left in the row.
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                png_bytep line = image.scanLine(int(y));
                if (!guarded(png, [&] { png_read_row(png, line, nullptr); }))
                    return finish(out);
                if (stopped())
                    return finish(out);
            }
        }
    } else {
        for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
            const png_uint_32 cols = interlaced ? PNG_PASS_COLS(width, pass) : width;
            const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
            if (cols == 0 || rows == 0)
                continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_bytep line = row.data();
                if (!guarded(png, [&] { png_read_row(png, line, nullptr); }))
                    return finish(out);
                if (shrink) {
                    const auto shrinking = std::chrono::steady_clock::now();
                    const int y = interlaced ? int(PNG_ROW_FROM_PASS_ROW(r, pass)) : int(r);
                    const int x0 = interlaced ? int(PNG_COL_FROM_PASS_COL(0, pass)) : 0;
                    const int dx = interlaced ? 1 << PNG_PASS_COL_SHIFT(pass) : 1;
                    shrink->add(y, x0, dx, line, int(cols));
                    clock.extend(std::chrono::steady_clock::now() - shrinking);
                }
                if (stopped())
                    return finish(out);
            }
        }
    }
    // The chunks after the pixels, to IEND, with their CRCs.
    if (!guarded(png, [&] { png_read_end(png, nullptr); }))
        return finish(out);
    // IEND ends the picture: what follows is something else stored with it.
    if (c.pos < c.size) {
        out.state = State::Damaged;
        out.trailing = c.size - c.pos;
        out.reason = trailingText(out.trailing);
        return finish(out);
    }

    if (pixels) {
        if (shrink)
            image = shrink->finish();
        out.image = image.size() == target ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return finish(out);
}

} // namespace pictures::detail
