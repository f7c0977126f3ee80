/*
 * Turns a picture's bytes into a verdict while keeping the decoder's memory under a cap. The cost
 * is estimated from the header first; only a picture within the cap is decoded, at reduced size,
 * and the decoder's state then becomes the verdict's kind. A picture known only by its length
 * skips both steps.
 */
#include "check/Verdict.h"

#include <QSize>

namespace {

// JPEG's DCT scaling gives an eighth of each side almost for free; the aim is errors, not pixels.
const QSize kCheckBounds(64, 64);

// The frame marker of a JPEG: progressive and arithmetic-coded frames keep every coefficient
// of the picture in memory while they decode.
bool wholeFrameJpeg(const QByteArray &b)
{
    // Starts after the two-byte start-of-image marker. The loop needs four bytes left, so a marker
    // and its length can be read without passing the end.
    qsizetype pos = 2;
    while (pos + 4 <= b.size()) {
        if (quint8(b[pos]) != 0xFF)
            return false;
        const quint8 marker = quint8(b[pos + 1]);
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // These markers stand alone, with no length field to skip by.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        // C4, C8 and CC lie in the frame range but start no frame; C0 and C1 are sequential
        // Huffman frames, decodable piece by piece.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker != 0xC0 && marker != 0xC1;
        if (marker == 0xDA || marker == 0xD9)
            return false;
        // The length counts its own two bytes: FF E0 00 10 at 2 moves on by 2 + 16, to 20.
        pos += 2 + ((qsizetype(quint8(b[pos + 2])) << 8) | quint8(b[pos + 3]));
    }
    return false;
}

} // namespace

qint64 verdictCost(const QByteArray &bytes, bool isNull)
{
    const pictures::Info info = pictures::inspect(bytes, isNull);
    if (info.state != pictures::State::Fine)
        return 0;
    const qint64 pixels = qint64(info.width) * info.height;
    // For 4000 × 3000 pixels: about 1.8 million bytes for a sequential JPEG, 72 million for a
    // whole-frame one, 96 million for a GIF, 48 million for other formats.
    if (info.format == pictures::Format::Jpeg)
        return wholeFrameJpeg(bytes) ? pixels * 6 : pixels / 16 + 1024 * 1024;
    // The other readers decode at full size before scaling.
    return pixels * (info.format == pictures::Format::Gif ? 8 : 4);
}

Verdict verdictFor(const QByteArray &bytes, bool isNull, qint64 memoryCap)
{
    Verdict v;
    const qint64 cost = verdictCost(bytes, isNull);
    pictures::Decoded decoded;
    // A cost equal to the cap is still decoded. Pictures that are not fine cost 0, so decode
    // settles their state.
    if (cost > memoryCap) {
        decoded.info = pictures::inspect(bytes, isNull);
        decoded.tooLarge = true;
        decoded.info.problem = QStringLiteral("at %1 × %2 pixels it is too large to decode here")
                                   .arg(decoded.info.width)
                                   .arg(decoded.info.height);
    } else {
        decoded = pictures::decode(bytes, isNull, kCheckBounds);
    }
    v.info = decoded.info;
    v.reason = decoded.info.problem;
    switch (decoded.info.state) {
    case pictures::State::Null:
        v.kind = Verdict::NoPicture;
        break;
    case pictures::State::Empty:
        v.kind = Verdict::Empty;
        break;
    case pictures::State::NotPicture:
        v.kind = Verdict::NotPicture;
        break;
    case pictures::State::Damaged:
        v.kind = Verdict::Damaged;
        break;
    case pictures::State::Fine:
        v.kind = decoded.tooLarge ? Verdict::TooLarge : Verdict::Fine;
        break;
    }
    return v;
}

Verdict tooLargeToRead(qint64 bytes, qint64 largest)
{
    Verdict v;
    v.kind = Verdict::TooLarge;
    // No header was read, so width and height stay unset; the reason gives sizes in bytes instead.
    v.info.state = pictures::State::Fine;
    v.info.bytes = bytes;
    v.reason = QStringLiteral("at %1 it is larger than the %2 a picture may take under this memory limit")
                   .arg(pictures::sizeText(bytes), pictures::sizeText(largest));
    return v;
}

QString verdictName(Verdict::Kind kind)
{
    switch (kind) {
    case Verdict::Fine:
        return QStringLiteral("Fine");
    case Verdict::NoPicture:
        return QStringLiteral("No picture");
    case Verdict::Empty:
        return QStringLiteral("Empty picture");
    case Verdict::NotPicture:
        return QStringLiteral("Not a picture");
    case Verdict::Damaged:
        return QStringLiteral("Damaged picture");
    case Verdict::TooLarge:
        return QStringLiteral("Too large to check");
    }
    return {};
}
