#pragma once

// Pictures made on the spot for the picture tests: solid colours in each format, and the
// broken and crafted byte strings a database may hold.
#include <array>
#include <cstring>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>

namespace samples {

QByteArray gif(const QImage &source);

inline QByteArray encode(const QImage &image, const char *format, int quality = 90)
{
    if (qstrcmp(format, "GIF") == 0)
        return gif(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        qFatal("cannot write a %s picture", format);
    return bytes;
}

// Qt reads GIF but does not write it: colours on a 6 × 6 × 6 palette, coded as literals with
// a clear code often enough that the codes stay 9 bits wide.
inline QByteArray gif(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    auto level = [](int v) { return (v * 5 + 127) / 255; };
    QByteArray out("GIF89a", 6);
    auto le16 = [&out](int v) {
        out += char(v & 0xff);
        out += char((v >> 8) & 0xff);
    };
    le16(image.width());
    le16(image.height());
    out += char(0xF7); // global palette of 256 entries
    out += char(0);
    out += char(0);
    for (int i = 0; i < 256; ++i) {
        const int r = i / 36 % 6, g = i / 6 % 6, b = i % 6;
        out += char(i < 216 ? r * 51 : 0);
        out += char(i < 216 ? g * 51 : 0);
        out += char(i < 216 ? b * 51 : 0);
    }
    out += ',';
    le16(0);
    le16(0);
    le16(image.width());
    le16(image.height());
    out += char(0);
    out += char(8);
    QByteArray data;
    quint32 acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        acc |= quint32(code) << bits;
        bits += 9;
        while (bits >= 8) {
            data += char(acc & 0xff);
            acc >>= 8;
            bits -= 8;
        }
    };
    int run = 0;
    put(256);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (run == 253) {
                put(256);
                run = 0;
            }
            put(level(qRed(line[x])) * 36 + level(qGreen(line[x])) * 6 + level(qBlue(line[x])));
            ++run;
        }
    }
    put(257);
    if (bits > 0)
        data += char(acc & 0xff);
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);
    out += ';';
    return out;
}

inline QByteArray solid(const QColor &color, int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encode(image, format);
}

// Something with detail, so that its JPEG has a realistic size. The check's benchmark draws
// without antialiasing, as the pictures of its earlier figures were drawn.
inline QImage scene(int width, int height, quint32 seed = 1, bool antialiased = true)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255 / width + int(random.bounded(24))) & 0xff, (y * 255 / height + int(random.bounded(24))) & 0xff,
                           ((x + y) * 128 / (width + height) + int(random.bounded(24))) & 0xff);
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, antialiased);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromRgb(random.generate()));
        p.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), width / 12.0, height / 12.0);
    }
    return image;
}

// Qt writes baseline JPEG unless told otherwise.
inline QByteArray progressiveJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("cannot write a progressive JPEG");
    return bytes;
}

inline quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (char ch : data)
        c = table[(c ^ quint8(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(quint32(data.size())) + body + be32(crc32(body));
}

// A well-formed PNG whose header claims a size its few bytes of data cannot hold.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray header = be32(width) + be32(height);
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray zlib = qCompress(QByteArray(64, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
           pngChunk("IEND", {});
}

// The PNG with its compressed data overwritten, every length and chunk still in place.
inline QByteArray pngWithBadData(const QByteArray &png)
{
    QByteArray bad = png;
    const qsizetype at = bad.indexOf("IDAT");
    const quint32 length = qFromBigEndian<quint32>(bad.constData() + at - 4);
    for (quint32 i = length / 4; i < length; i += 3)
        bad[at + 4 + i] = char(0xA5);
    return bad;
}

// The JPEG turned from JFIF into Exif: the JFIF segment replaced by an Exif segment that
// carries a thumbnail, itself a whole JPEG with its own end marker.
inline QByteArray exifJpeg(const QByteArray &jpeg, const QByteArray &thumbnail)
{
    QByteArray rest = jpeg.mid(2);
    if (quint8(rest[0]) == 0xFF && quint8(rest[1]) == 0xE0)
        rest = rest.mid(2 + qFromBigEndian<quint16>(rest.constData() + 2));
    QByteArray tiff("MM\0*", 4);
    tiff += be32(8);
    tiff += QByteArray("\0\0", 2) + be32(14); // IFD0: no entries, IFD1 next
    const quint32 thumbAt = 14 + 2 + 2 * 12 + 4;
    tiff += QByteArray("\0\x02", 2);
    tiff += QByteArray("\x02\x01\0\x04", 4) + be32(1) + be32(thumbAt);
    tiff += QByteArray("\x02\x02\0\x04", 4) + be32(1) + be32(quint32(thumbnail.size()));
    tiff += be32(0);
    tiff += thumbnail;
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xff);
    return QByteArray("\xFF\xD8", 2) + segment + payload + rest;
}

// The JPEG's frame header rewritten to claim another size.
inline QByteArray jpegClaiming(const QByteArray &jpeg, quint16 width, quint16 height)
{
    QByteArray out = jpeg;
    for (qsizetype i = 2; i + 9 < out.size(); ++i) {
        if (quint8(out[i]) == 0xFF && (quint8(out[i + 1]) == 0xC0 || quint8(out[i + 1]) == 0xC2)) {
            qToBigEndian(height, out.data() + i + 5);
            qToBigEndian(width, out.data() + i + 7);
            return out;
        }
    }
    qFatal("no frame header");
}

inline QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(random.bounded(256));
    return b;
}

// The JPEG grown to `size` bytes by comment segments right after its start marker, filled with
// random bytes: still a whole picture, with nothing after its end marker. A picture that would
// need fewer than the four bytes of a segment is returned as it is.
inline QByteArray paddedJpeg(const QByteArray &jpeg, qsizetype size, quint32 seed)
{
    qsizetype left = size - jpeg.size();
    if (left < 4 || !jpeg.startsWith("\xff\xd8"))
        return jpeg;
    QByteArray out = jpeg.left(2);
    QRandomGenerator random(seed);
    while (left > 0) {
        qsizetype segment = qMin<qsizetype>(left, 65535 + 2);
        if (left - segment > 0 && left - segment < 4)
            segment -= 4;
        out += "\xff\xfe";
        out += char((segment - 2) >> 8);
        out += char((segment - 2) & 0xff);
        for (qsizetype i = 4; i < segment; ++i)
            out += char(random.bounded(256));
        left -= segment;
    }
    return out + jpeg.mid(2);
}

} // namespace samples
