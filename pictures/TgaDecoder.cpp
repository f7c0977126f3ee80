// TGA, decoded here: Qt's reader takes neither the files without the optional footer, which
// most writers leave out, nor run-length coded ones. Every pixel is walked, run-length packets
// by their counts, so a check needs no memory beyond the bytes; a view gets its pixels a row
// at a time.
#include <algorithm>

#include "pictures/Decoders.h"

namespace pictures::detail {

namespace {

// Fields stand in the order the aggregate initialiser in decodeTga() fills them, so moving one
// here means moving it there too. Types 9 and up hold the same pixels as the type eight lower,
// only packed in run-length packets: 9 is mapped like 1, 11 grey like 3.
struct Header
{
    int idLength, mapType, type, mapFirst, mapLength, mapDepth, width, height, depth, descriptor;
    bool coded() const { return type >= 9; }
    bool mapped() const { return type == 1 || type == 9; }
    bool grey() const { return type == 3 || type == 11; }
};

// Bytes are stored blue first and low byte first. Used both for a pixel of the picture and for an
// entry of its colour map, with the depth of whichever it is.
QRgb colour(const uchar *p, int depth, bool grey)
{
    switch (depth) {
    case 8:
        return qRgb(p[0], p[0], p[0]);
    case 15:
    case 16: {
        const int v = p[0] | p[1] << 8;
        // Repeats the top three bits in the low three, so that the range ends at full brightness:
        // 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
        auto five = [](int x) { return (x << 3) | (x >> 2); };
        return qRgb(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31));
    }
    case 24:
        return qRgb(p[2], p[1], p[0]);
    default:
        return grey ? qRgb(p[0], p[0], p[0]) : qRgba(p[2], p[1], p[0], p[3]);
    }
}

} // namespace

Outcome decodeTga(const Job &job)
{
    Outcome out;
    Clock clock(*job.limits);
    const uchar *p = job.data;
    const qint64 n = job.size;
    auto le16 = [p](qint64 at) { return int(p[at]) | int(p[at + 1]) << 8; };
    const Header h{p[0], p[1], p[2], le16(3), le16(5), p[7], le16(12), le16(14), p[16], p[17]};
    out.width = h.width;
    out.height = h.height;
    auto damaged = [&out](const QString &why) {
        out.state = State::Damaged;
        out.reason = why;
        return std::move(out);
    };
    if (overPixels(job, h.width, h.height, out))
        return out;
    // Rounded up to whole bytes: 15 bits take 2.
    const int bytesPerPixel = (h.depth + 7) / 8;
    const qint64 mapAt = 18 + h.idLength;
    const int mapEntry = (h.mapDepth + 7) / 8;
    // The map is skipped whenever mapType says there is one, even if the pixels don't use it. With
    // no id and 256 entries of 24 bits, the pixels start at 18 + 768 = 786.
    const qint64 dataAt = mapAt + (h.mapType ? qint64(h.mapLength) * mapEntry : 0);
    if (dataAt > n)
        return damaged(QStringLiteral("the data ends before the picture does"));
    if (h.mapped() && (h.depth != 8 || (h.mapDepth != 15 && h.mapDepth != 16 && h.mapDepth != 24 && h.mapDepth != 32)))
        return damaged(QStringLiteral("its colour map of %1 bits for %2-bit pixels is not one TGA allows").arg(h.mapDepth).arg(h.depth));
    if (h.grey() && h.depth != 8 && h.depth != 16)
        return damaged(QStringLiteral("a grey picture of %1 bits a pixel is not one TGA allows").arg(h.depth));
    const qint64 pixels = qint64(h.width) * h.height;
    // Uncoded pixels have a known length, so this one comparison settles the check; coded ones are
    // measured packet by packet below.
    if (!h.coded() && qint64(pixels) * bytesPerPixel > n - dataAt)
        return damaged(QStringLiteral("the data ends before the picture does"));

    QSize target;
    qint64 pixelNeed = 0;
    const qint64 cap = qMin(job.limits->memory, job.limits->budget ? job.limits->budget->capacity() : job.limits->memory);
    if (job.pixels) {
        target = targetSize(QSize(h.width, h.height), job.bounds, cap / 3);
        // The full-size image and the scaled one exist together at the end, so both are counted.
        // 4000 × 3000 shown at 800 × 600 needs 48,000,000 + 1,920,000 bytes.
        pixelNeed = pixels * 4 + qint64(target.width()) * target.height() * 4;
        if (pixelNeed > cap)
            pixelNeed = 0; // no room for pixels: the verdict alone
    }
    const bool makePixels = pixelNeed > 0;
    Reservation reservation = reserve(job, pixelNeed + 64 * 1024, out);
    if (!reservation.ok)
        return out;
    // Started after the reservation, so that waiting for memory doesn't use up the decode's time.
    clock.start();

    QImage image;
    if (makePixels) {
        image = QImage(h.width, h.height, QImage::Format_ARGB32);
        if (image.isNull()) {
            out.state = State::TooLarge;
            out.reason = QStringLiteral("there is not enough memory to show it");
            return out;
        }
    }
    // Mapped pixels are 8 bits deep, so even a map with 32-bit entries gives an opaque picture.
    const bool alpha = h.depth == 32 && !h.grey();
    // Takes a pixel's place in file order and puts it where the descriptor says: rows run bottom
    // up unless 0x20 is set, and right to left if 0x10 is. In a 4 × 3 picture, index 2 lands at x
    // 2 in row 2, or in row 0 with 0x20.
    auto put = [&](qint64 index, const uchar *v) {
        if (!makePixels)
            return;
        const int x0 = int(index % h.width), y0 = int(index / h.width);
        const int x = (h.descriptor & 0x10) ? h.width - 1 - x0 : x0;
        const int y = (h.descriptor & 0x20) ? y0 : h.height - 1 - y0;
        QRgb c;
        if (h.mapped()) {
            // Pixel values count from mapFirst: with mapFirst 16, value 20 is entry 4. A value
            // outside the map turns black and does not make the picture damaged.
            const int i = v[0] - h.mapFirst;
            c = i >= 0 && i < h.mapLength ? colour(p + mapAt + qint64(i) * mapEntry, h.mapDepth, false) : qRgb(0, 0, 0);
        } else {
            // For 16-bit grey only the first byte is shown.
            c = colour(v, h.grey() ? 8 : h.depth, h.grey());
        }
        reinterpret_cast<QRgb *>(image.scanLine(y))[x] = alpha ? c : (c | 0xff000000);
    };
    auto late = [&] {
        return stoppedByClock(clock, job, out);
    };

    qint64 pos = dataAt, done = 0;
    if (!h.coded()) {
        for (; makePixels && done < pixels; ++done, pos += bytesPerPixel) {
            if (done % 65536 == 0 && late())
                return out;
            put(done, p + pos);
        }
    } else {
        qint64 packets = 0;
        while (done < pixels) {
            // A packet covers at most 128 pixels, so the clock is read at least once in 524,288
            // pixels.
            if (++packets % 4096 == 0 && late())
                return out;
            if (pos >= n)
                return damaged(QStringLiteral("the data ends before the picture does"));
            const int head = p[pos++];
            // 0x83 is a run of 4 pixels, 0x03 is 4 separate ones. The count is cut to the pixels
            // still due, so a last packet that goes past the end writes nothing outside the image.
            const qint64 count = std::min<qint64>((head & 0x7f) + 1, pixels - done);
            const bool run = head & 0x80;
            // A run stores its pixel once: at 24 bits, a run of 4 takes 3 bytes and 4 separate
            // pixels take 12. The length is tested before put() reads any of them.
            const qint64 length = run ? bytesPerPixel : count * bytesPerPixel;
            if (length > n - pos)
                return damaged(QStringLiteral("the data ends before the picture does"));
            for (qint64 i = 0; makePixels && i < count; ++i)
                put(done + i, p + pos + (run ? 0 : i * bytesPerPixel));
            pos += length;
            done += count;
        }
    }
    if (makePixels)
        out.image = image.size() == target ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out;
}

} // namespace pictures::detail
