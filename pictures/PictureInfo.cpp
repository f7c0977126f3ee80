/*
 * Recognises a stored picture's format from its first bytes and walks that format's headers to
 * find its size and whether the data is whole, without decoding pixels. The way in is inspect():
 * it settles null and empty data, lets sniff() pick the format and hands a partly filled Info to
 * the matching inspector. The inspectors read through Bytes and hand their result to fine(),
 * damaged() or cut(), which set the state; only an SVG that gives no size skips them. The text
 * functions turn the finished Info into wording for people, and decode() gets its verdict and
 * pixels from render() instead.
 */
#include "pictures/PictureInfo.h"

#include "pictures/Verify.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace pictures {

namespace {

// Bounds-checked reads: every offset in a header comes from the bytes themselves.
struct Bytes
{
    // Borrowed, not owned: the caller's data must outlive this view.
    const uchar *p;
    qint64 n;

    // Written as len <= n - pos because pos + len could overflow with lengths taken from a header.
    // With n = 10, position 8 and length 2 pass, length 3 fails; position 10 with length 0 passes.
    bool has(qint64 pos, qint64 len) const { return pos >= 0 && len >= 0 && pos <= n && len <= n - pos; }
    // This and the readers below check nothing themselves: a has() covering the bytes must come
    // first.
    quint32 u8(qint64 pos) const { return p[pos]; }
    // The bytes 01 02 read as 258 here and as 513 in le16().
    quint32 be16(qint64 pos) const { return quint32(p[pos]) << 8 | p[pos + 1]; }
    quint32 le16(qint64 pos) const { return quint32(p[pos + 1]) << 8 | p[pos]; }
    quint32 be32(qint64 pos) const { return be16(pos) << 16 | be16(pos + 2); }
    quint32 le32(qint64 pos) const { return le16(pos + 2) << 16 | le16(pos); }
    quint32 le24(qint64 pos) const { return quint32(p[pos + 2]) << 16 | le16(pos); }
    // Checks its own bounds, so data that is too short simply does not match. The length is passed
    // in because some signatures contain a zero byte, where strlen() would stop.
    bool starts(qint64 pos, const char *magic, qint64 len) const
    {
        return has(pos, len) && std::memcmp(p + pos, magic, size_t(len)) == 0;
    }
};

// Uses the C locale, so the messages read the same whatever the user's regional settings.
QString number(qint64 n)
{
    return QLocale::c().toString(n);
}

// Works on its own copy of info, so the format and byte count that inspect() filled in stay in the
// result beside the reason.
Info damaged(Info info, const QString &why)
{
    info.state = State::Damaged;
    info.problem = why;
    return info;
}

// The answer whenever a header points past the last byte, as opposed to a header that contradicts
// itself.
Info cut(Info info)
{
    return damaged(std::move(info), QStringLiteral("the data ends before the picture does"));
}

// The last gate for a size read from a header: one that is zero, negative or too big for an int
// turns the verdict into damaged. Inspectors can therefore pass on what they read without checking
// the size first.
Info fine(Info info, qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return damaged(std::move(info), QStringLiteral("its header gives a size of %1 × %2 pixels").arg(width).arg(height));
    // Tested while still 64 bits wide: an unsigned 32-bit header field can hold up to 4294967295,
    // which the int casts below would garble.
    if (width > 0x7fffffff || height > 0x7fffffff)
        return damaged(std::move(info), QStringLiteral("its header gives an impossible size of %1 × %2 pixels")
                                            .arg(width)
                                            .arg(height));
    info.width = int(width);
    info.height = int(height);
    info.state = State::Fine;
    return info;
}

// The markers up to the first scan give the frame's size; the end-of-image marker after the
// scan data tells a complete file from one cut short. Only a damaged file is read through.
Info inspectJpeg(const Bytes &b, Info info)
{
    // Skips the FF D8 that sniff() has already matched.
    qint64 pos = 2;
    // -1 means no frame header seen yet, which keeps it apart from a height of 0 that the frame
    // header itself may state.
    qint64 width = -1, height = -1;
    qint64 scan = -1;
    bool arithmetic = false;
    while (scan < 0) {
        if (!b.has(pos, 2))
            return cut(info);
        if (b.u8(pos) != 0xFF)
            return damaged(info, QStringLiteral("no marker where one belongs, at byte %1").arg(number(pos)));
        // Any number of FF fill bytes may stand before a marker's code, so the run is skipped and
        // pos is left on the code.
        while (b.has(pos, 1) && b.u8(pos) == 0xFF)
            ++pos;
        if (!b.has(pos, 1))
            return cut(info);
        const quint32 marker = b.u8(pos++);
        // These markers stand alone. Reading a length after them would take the next marker for
        // one.
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9)
            return damaged(info, QStringLiteral("it ends before any picture data"));
        if (!b.has(pos, 2))
            return cut(info);
        // The length counts its own two bytes but not the marker, so pos + length is the next
        // marker. Anything below 2 is impossible, and 0 would leave pos where it is.
        const qint64 length = b.be16(pos);
        if (length < 2)
            return damaged(info, QStringLiteral("a header segment has a length of %1").arg(length));
        if (!b.has(pos, length))
            return cut(info);
        // C0 to CF are frame headers except C4, C8 and CC, which carry Huffman tables, a reserved
        // code and arithmetic coding settings.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Length (2), sample precision (1), height (2), width (2) and component count (1) make
            // 8 bytes; the reads below need the first 7 of them.
            if (length < 8)
                return damaged(info, QStringLiteral("its frame header is too short"));
            height = b.be16(pos + 3);
            width = b.be16(pos + 5);
            // Frames from C9 up use arithmetic coding, which can spend less than a bit on a block,
            // so the size test after the loop leaves them out.
            arithmetic = marker >= 0xC9 && marker != 0xCC;
        } else if (marker == 0xDA) {
            if (width < 0)
                return damaged(info, QStringLiteral("its picture data comes before the frame header"));
            // Ends the loop; the compressed data starts right after this segment.
            scan = pos + length;
        }
        pos += length;
    }
    if (height == 0)
        return damaged(info, QStringLiteral("its height is given only after the picture data, which is not supported"));
    // Huffman coding spends at least a bit on every 8 × 8 block of every component, and no
    // component is sampled below a quarter: fewer bytes than that cannot hold the frame.
    if (!arithmetic && double(width) * double(height) > 32768.0 * double(b.n))
        return damaged(info, QStringLiteral("its header claims %1 × %2 pixels, far more than its %3 bytes can hold")
                                 .arg(width)
                                 .arg(height)
                                 .arg(number(b.n)));
    // Inside scan data a 0xFF byte is always followed by 0x00 or a restart marker, so the last
    // FF D9 after the first scan is the end of the picture; data after it is ignored.
    for (qint64 i = b.n - 2; i >= scan;) {
        // Searches backwards from i, so a whole file is settled within its last few bytes. As i
        // starts at n - 2, the byte after a found FF can always be read: with 100 bytes the first
        // candidate is 98 and its partner 99.
        const void *ff = memrchr(b.p + scan, 0xFF, size_t(i - scan + 1));
        if (!ff)
            break;
        i = static_cast<const uchar *>(ff) - b.p;
        if (b.u8(i + 1) == 0xD9)
            return fine(info, width, height);
        // This FF belonged to some other marker or to stuffed data, so the search goes on before
        // it.
        --i;
    }
    return cut(info);
}

// Samples per pixel for a colour type; a palette picture stores one index per pixel. 0 marks a
// type that PNG does not define, and the caller refuses it.
int pngChannels(quint32 colorType)
{
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// Chunk by chunk by their lengths, up to IEND; the pixel data is not read.
Info inspectPng(const Bytes &b, Info info)
{
    // After the 8-byte signature come a 4-byte length, a 4-byte type and 13 bytes of header data.
    // The bounds test is repeated in the return so that short data is reported as cut and a wrong
    // first chunk as damaged.
    if (!b.has(8, 8 + 13) || b.be32(8) != 13 || !b.starts(12, "IHDR", 4))
        return b.has(8, 8 + 13) ? damaged(info, QStringLiteral("its first chunk is not the header chunk")) : cut(info);
    const qint64 width = b.be32(16), height = b.be32(20);
    const quint32 depth = b.u8(24), colorType = b.u8(25);
    const int channels = pngChannels(colorType);
    if (channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return damaged(info, QStringLiteral("its header gives colour type %1 with %2 bits").arg(colorType).arg(depth));
    // Starts again at the header chunk, which the loop then steps over like any other.
    qint64 pos = 8, data = 0;
    bool end = false;
    while (!end) {
        // A chunk without data still takes 12 bytes: length, type and checksum, 4 each.
        if (!b.has(pos, 12))
            return cut(info);
        // Held in 64 bits so that adding 12 below cannot wrap.
        const qint64 length = b.be32(pos);
        if (length > 0x7fffffff)
            return damaged(info, QStringLiteral("a chunk at byte %1 gives a length of %2").arg(number(pos), number(length)));
        if (!b.has(pos, 12 + length))
            return cut(info);
        // Picture data may be split over several IDAT chunks, so their lengths are summed.
        if (b.starts(pos + 4, "IDAT", 4))
            data += length;
        else if (b.starts(pos + 4, "IEND", 4))
            end = true;
        pos += 12 + length;
    }
    if (data == 0)
        return damaged(info, QStringLiteral("it holds no picture data"));
    // Deflate packs at most 1032 bytes into one: a header that claims more pixels than the
    // data could ever unpack to is a lie, and decoding it would only allocate for nothing.
    const double rowBytes = 1.0 + std::ceil(double(width) * channels * depth / 8.0);
    // Each row has one filter byte before its samples, and the limit is doubled for slack. For 100
    // × 100 pixels of 8-bit RGB a row is 301 bytes, 30100 in all: 15 bytes of data pass (30960),
    // 14 do not (28896). Doubles are used because the product of the header's values can exceed 64
    // bits.
    if (double(height) * rowBytes > double(data) * 1032.0 * 2.0)
        return damaged(info, QStringLiteral("its header claims %1 × %2 pixels, far more than its %3 bytes of data can hold")
                                 .arg(width)
                                 .arg(height)
                                 .arg(number(data)));
    return fine(info, width, height);
}

// Moves pos past a chain of length-prefixed blocks to just after its zero terminator: 02 AA BB 00
// moves it by 4. False means the data ran out first.
bool skipSubBlocks(const Bytes &b, qint64 &pos)
{
    for (;;) {
        if (!b.has(pos, 1))
            return false;
        const qint64 size = b.u8(pos++);
        if (size == 0)
            return true;
        // May land beyond the end; the bounds test of the next round catches that.
        pos += size;
    }
}

// Block by block up to the trailer; the sub-blocks are skipped by their sizes.
Info inspectGif(const Bytes &b, Info info)
{
    // Six bytes of signature and seven of screen description.
    if (!b.has(0, 13))
        return cut(info);
    const qint64 width = b.le16(6), height = b.le16(8);
    const quint32 flags = b.u8(10);
    // With the top bit set, a global colour table follows: the low three bits k stand for 2 << k
    // entries of 3 bytes. k = 7 gives 256 entries, 768 bytes, so the first block is at 781.
    qint64 pos = 13 + ((flags & 0x80) ? 3 * (2 << (flags & 7)) : 0);
    int frames = 0;
    for (;;) {
        if (!b.has(pos, 1))
            return cut(info);
        const quint32 block = b.u8(pos);
        // The trailer ends the walk; bytes after it are not looked at.
        if (block == 0x3B)
            break;
        if (block == 0x2C) {
            if (!b.has(pos, 10))
                return cut(info);
            const qint64 left = b.le16(pos + 1), top = b.le16(pos + 3), w = b.le16(pos + 5), h = b.le16(pos + 7);
            // A frame that does not fit its screen is never wholly shown; decoders differ on it.
            if (left + w > width || top + h > height)
                return damaged(info, QStringLiteral("its frame %1 of %2 × %3 at %4, %5 does not fit its screen of %6 × %7")
                                         .arg(frames + 1)
                                         .arg(w)
                                         .arg(h)
                                         .arg(left)
                                         .arg(top)
                                         .arg(width)
                                         .arg(height));
            const quint32 local = b.u8(pos + 9);
            // Past the 10-byte frame descriptor, the frame's own colour table if it has one, and
            // the one byte giving the initial code size. The sub-blocks start only after that
            // byte.
            pos += 10 + ((local & 0x80) ? 3 * (2 << (local & 7)) : 0) + 1;
            if (!skipSubBlocks(b, pos))
                return cut(info);
            ++frames;
        } else if (block == 0x21) {
            // The introducer and the label; what remains of an extension is sub-blocks.
            pos += 2;
            if (!skipSubBlocks(b, pos))
                return cut(info);
        } else {
            return damaged(info, QStringLiteral("an unknown block at byte %1").arg(number(pos)));
        }
    }
    if (frames == 0)
        return damaged(info, QStringLiteral("it holds no picture"));
    // The size reported is the screen's, not that of any single frame.
    return fine(info, width, height);
}

// Returns false for bytes that begin with "BM" but carry no bitmap header at all.
bool bmpHeader(const Bytes &b)
{
    // 14 bytes of file header and the 4-byte size of the information header that follows.
    if (!b.has(0, 18))
        return false;
    const quint32 header = b.le32(14);
    // The header's size tells its version. Requiring a known one keeps text that happens to begin
    // with BM from passing as a bitmap.
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 || header == 124;
}

Info inspectBmp(const Bytes &b, Info info)
{
    // Relies on bmpHeader() having passed: 18 bytes are there and the size is a known one. The
    // test below then covers the fields read from either layout.
    const quint32 header = b.le32(14);
    if (!b.has(14, header))
        return cut(info);
    const qint64 offset = b.le32(10);
    qint64 width, height, bits, compression = 0;
    if (header == 12) {
        // The 12-byte header stores its sizes as 16-bit values, at other offsets than the later
        // headers.
        width = b.le16(18);
        height = b.le16(20);
        bits = b.le16(24);
    } else {
        // Signed in the later headers. A negative width is left for fine() to refuse.
        width = qint32(b.le32(18));
        height = qint32(b.le32(22));
        bits = b.le16(28);
        compression = b.le32(30);
    }
    // A negative height only means that the rows run from top to bottom. In 64 bits even
    // -2147483648 has a positive counterpart, which fine() then refuses.
    height = qAbs(height);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return damaged(info, QStringLiteral("its header gives %1 bits a pixel").arg(bits));
    if (!b.has(0, offset))
        return cut(info);
    // Only with these compression values are the pixels stored plainly, so that the size of the
    // data follows from the header. Others are accepted without this test.
    if (width > 0 && height > 0 && (compression == 0 || compression == 3 || compression == 6)) {
        // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, which gives
        // 12 bytes rather than 9.
        const qint64 stride = (width * bits + 31) / 32 * 4;
        if (double(stride) * double(height) > double(b.n - offset))
            return cut(info);
    }
    return fine(info, width, height);
}

// The first directory gives the size and where the picture's strips or tiles lie; they must
// all lie inside the bytes.
Info inspectTiff(const Bytes &b, Info info)
{
    // The first letters, II or MM, set the byte order of every number that follows, hence the
    // reading lambdas below.
    const bool little = b.u8(0) == 'I';
    // 43 marks BigTIFF, with 64-bit offsets and counts; 42 is the classic layout with 32-bit ones.
    const bool big = (little ? b.le16(2) : b.be16(2)) == 43;
    auto u16 = [&](qint64 pos) { return little ? b.le16(pos) : b.be16(pos); };
    auto u32 = [&](qint64 pos) { return little ? b.le32(pos) : b.be32(pos); };
    auto u64 = [&](qint64 pos) {
        return little ? quint64(u32(pos + 4)) << 32 | u32(pos) : quint64(u32(pos)) << 32 | u32(pos + 4);
    };
    const qint64 headerSize = big ? 16 : 8;
    if (!b.has(0, headerSize))
        return cut(info);
    const quint64 dir = big ? u64(8) : u32(4);
    // A directory is an entry count, the entries, and the offset of the next directory. The last
    // is as wide as an entry's value field, so inlineSize serves for both.
    const qint64 countSize = big ? 8 : 2, entrySize = big ? 20 : 12, inlineSize = big ? 8 : 4;
    // Compared unsigned before the cast, since a 64-bit offset may be too large for qint64.
    if (dir > quint64(b.n) || !b.has(qint64(dir), countSize))
        return cut(info);
    const quint64 entries = big ? u64(qint64(dir)) : u16(qint64(dir));
    // Bounding the number of entries by the byte count first keeps the multiplication from
    // overflowing.
    if (entries > quint64(b.n) || !b.has(qint64(dir) + countSize, qint64(entries) * entrySize + inlineSize))
        return cut(info);

    // Where one entry's numbers lie. An at of 0 or more can be read, -1 means absent or of an
    // unusable type, and -2 means they lie outside the bytes; the checks after the loop report the
    // last two differently.
    struct Values
    {
        quint64 count = 0;
        qint64 at = -1; // where the values are
        int size = 0;
    };
    auto values = [&](qint64 entry) -> Values {
        const quint32 type = u16(entry + 2);
        // Only the unsigned integer types of 2, 4 and 8 bytes can hold a size, an offset or a
        // length here.
        const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        const quint64 count = big ? u64(entry + 4) : u32(entry + 4);
        if (size == 0 || count > quint64(b.n))
            return {};
        const qint64 total = qint64(count) * size;
        // Values that fit stand in the entry itself; otherwise the entry holds their offset. In
        // the classic layout two 16-bit values (4 bytes) are in place, three (6 bytes) are
        // elsewhere.
        const qint64 at = total <= inlineSize ? entry + (big ? 12 : 8) : qint64(big ? u64(entry + 12) : u32(entry + 8));
        // An offset too large for qint64 comes out negative from the cast, and has() refuses it.
        if (!b.has(at, total))
            return {count, -2, size};
        return {count, at, size};
    };
    // Needs a v whose at is not negative and an i below its count: values() has then checked the
    // whole range.
    auto value = [&](const Values &v, quint64 i) -> quint64 {
        const qint64 pos = v.at + qint64(i) * v.size;
        return v.size == 2 ? u16(pos) : v.size == 4 ? u32(pos) : u64(pos);
    };

    qint64 width = 0, height = 0;
    Values offsets, counts;
    for (quint64 i = 0; i < entries; ++i) {
        const qint64 entry = qint64(dir) + countSize + qint64(i) * entrySize;
        const quint32 tag = u16(entry);
        // Every value kept outside the directory must lie inside the bytes.
        static constexpr int typeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        const quint32 type = u16(entry + 2);
        const quint64 count = big ? u64(entry + 4) : u32(entry + 4);
        // Types missing from the table, or with size 0 in it, cannot be measured and are passed
        // over.
        if (type < std::size(typeSizes) && typeSizes[type] > 0) {
            if (count > quint64(b.n))
                return cut(info);
            // Cannot overflow: the count is at most the number of bytes, and a value takes at most
            // 8.
            const qint64 total = qint64(count) * typeSizes[type];
            if (total > inlineSize && !b.has(qint64(big ? u64(entry + 12) : u32(entry + 8)), total))
                return cut(info);
        }
        if (tag == 256 || tag == 257) {
            // Tags 256 and 257 are the width and the height. The value is capped before the cast
            // so that a huge one stays positive and is refused by fine() for its size.
            const Values v = values(entry);
            if (v.at < 0 || v.count < 1)
                return damaged(info, QStringLiteral("its picture size cannot be read"));
            (tag == 256 ? width : height) = qint64(qMin<quint64>(value(v, 0), 0x7fffffffffffLL));
        } else if (tag == 273 || tag == 324) {
            // Strip offsets (273) or tile offsets (324); the branch below takes the matching byte
            // counts. Both kinds are checked alike later.
            offsets = values(entry);
        } else if (tag == 279 || tag == 325) {
            counts = values(entry);
        }
    }
    // Must come before the next test, which would also catch -2 and call a file cut short damaged.
    if (offsets.at == -2 || counts.at == -2)
        return cut(info);
    if (offsets.at < 0 || counts.at < 0 || offsets.count != counts.count || offsets.count == 0)
        return damaged(info, QStringLiteral("it does not say where its picture data lies"));
    // Offset i belongs with length i, which is why the counts had to be equal. Subtracting start
    // from the total avoids a sum that could wrap.
    for (quint64 i = 0; i < offsets.count; ++i) {
        const quint64 start = value(offsets, i), length = value(counts, i);
        if (start > quint64(b.n) || length > quint64(b.n) - start)
            return cut(info);
    }
    // If a size tag was missing its value is still 0, which fine() turns into damaged.
    return fine(info, width, height);
}

// The RIFF chunks by their lengths: the first gives the size, and a frame must follow with data.
Info inspectWebp(const Bytes &b, Info info)
{
    // 30 bytes cover the furthest fixed read below, the 3-byte canvas height at 27.
    if (!b.has(0, 30))
        return cut(info);
    // The RIFF length leaves out the first 8 bytes. More bytes than it states are allowed, and the
    // chunk walk stops at the stated end.
    if (qint64(b.le32(4)) + 8 > b.n)
        return cut(info);
    const qint64 end = qint64(b.le32(4)) + 8;
    qint64 width = 0, height = 0;
    if (b.starts(12, "VP8 ", 4)) {
        // The first chunk's data begins at 20; a lossy frame has a 3-byte tag and then this start
        // code.
        if (b.u8(23) != 0x9D || b.u8(24) != 0x01 || b.u8(25) != 0x2A)
            return damaged(info, QStringLiteral("its frame has no start code"));
        // The low 14 bits are the size; the upper two are a scaling hint.
        width = b.le16(26) & 0x3fff;
        height = b.le16(28) & 0x3fff;
    } else if (b.starts(12, "VP8L", 4)) {
        if (b.u8(20) != 0x2F)
            return damaged(info, QStringLiteral("its lossless data has no signature"));
        // Width and height are packed as 14 bits each, both stored less one: a field of 99 means
        // 100 pixels.
        const quint32 bits = b.le32(21);
        width = (bits & 0x3fff) + 1;
        height = ((bits >> 14) & 0x3fff) + 1;
    } else if (b.starts(12, "VP8X", 4)) {
        // The extended header gives the canvas, in 24 bits each and again less one.
        width = qint64(b.le24(24)) + 1;
        height = qint64(b.le24(27)) + 1;
    } else {
        return damaged(info, QStringLiteral("its first chunk is of no known kind"));
    }
    bool frame = false;
    // Starts again at the first chunk, which in a simple file is the frame itself.
    for (qint64 pos = 12; pos < end;) {
        if (!b.has(pos, 8))
            return cut(info);
        const qint64 length = b.le32(pos + 4);
        if (!b.has(pos + 8, length))
            return cut(info);
        // ANMF is one frame of an animation.
        const bool data = b.starts(pos, "VP8 ", 4) || b.starts(pos, "VP8L", 4) || b.starts(pos, "ANMF", 4);
        // The smallest frame header: 10 bytes of a lossy frame, 5 of a lossless one.
        if (data && length < (b.starts(pos, "VP8L", 4) ? 5 : 10))
            return damaged(info, QStringLiteral("its frame at byte %1 holds no picture data").arg(number(pos)));
        frame = frame || data;
        // Chunks are padded to an even length, and the length does not count the pad byte: 5 bytes
        // of data move pos by 14.
        pos += 8 + length + (length & 1);
    }
    if (!frame)
        return damaged(info, QStringLiteral("it holds no frame"));
    return fine(info, width, height);
}

// Relies on icoHeader(): there is at least one entry, and its 16 bytes are present, so the size
// bytes at 6 and 7 can be read.
Info inspectIco(const Bytes &b, Info info)
{
    const qint64 count = b.le16(4);
    if (!b.has(6, count * 16))
        return cut(info);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = 6 + i * 16;
        const qint64 length = b.le32(entry + 8), offset = b.le32(entry + 12);
        // An image cannot lie inside the 6-byte header or the directory; with two entries the
        // first possible offset is 38.
        if (length == 0 || offset < 6 + count * 16)
            return damaged(info, QStringLiteral("its directory entry %1 points nowhere").arg(i + 1));
        if (!b.has(offset, length))
            return cut(info);
    }
    // The size is that of the first entry, whatever others follow. One byte cannot hold 256, so 0
    // stands for it.
    return fine(info, b.u8(6) ? b.u8(6) : 256, b.u8(7) ? b.u8(7) : 256);
}

Info inspectTga(const Bytes &b, Info info)
{
    // 64 bits, as width × height × bytes per pixel can exceed 32 bits.
    const qint64 width = b.le16(12), height = b.le16(14), depth = b.u8(16);
    // The pixels follow the 18-byte header, the optional identification text and the colour map,
    // whose entries are rounded up to whole bytes: 256 entries of 15 bits take 512 bytes.
    const qint64 start = 18 + b.u8(0) + (b.u8(1) ? qint64(b.le16(5)) * ((b.u8(7) + 7) / 8) : 0);
    const quint32 type = b.u8(2);
    // Only an uncompressed picture's size follows from its header.
    if (type < 8 && !b.has(start, width * height * ((depth + 7) / 8)))
        return cut(info);
    return fine(info, width, height);
}

// The size from the root element's width and height, or its viewBox; 0 × 0 when neither gives one.
Info inspectSvg(const Bytes &b, Info info)
{
    // Borrows the bytes instead of copying them, and looks at the first 16384 at most, so a long
    // drawing costs no more than a short one.
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(b.p), int(qMin<qint64>(b.n, 16384)));
    const qsizetype root = head.indexOf("<svg");
    const qsizetype close = root < 0 ? -1 : head.indexOf('>', root);
    // If there is more data than was looked at, the tag is taken as unreadable; otherwise the data
    // itself ended inside it.
    if (close < 0)
        return b.n > head.size() ? damaged(info, QStringLiteral("its root element cannot be read")) : cut(info);
    const QString tag = QString::fromUtf8(head.mid(root, close - root));
    // Accepts plain numbers and px only. A width such as 100% or 10mm does not match, and the
    // viewBox is tried instead.
    static const QRegularExpression number(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)\\s*(px)?\\s*$"));
    // The pattern wants white space before the name, so stroke-width is not taken for width. A
    // missing attribute gives an empty string, which the number pattern does not match.
    auto attribute = [&tag](const QString &name) {
        static const QString pattern = QStringLiteral("\\s%1\\s*=\\s*[\"']([^\"']*)[\"']");
        const QRegularExpressionMatch m = QRegularExpression(pattern.arg(name)).match(tag);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    const QRegularExpressionMatch w = number.match(attribute(QStringLiteral("width")));
    const QRegularExpressionMatch h = number.match(attribute(QStringLiteral("height")));
    if (w.hasMatch() && h.hasMatch())
        return fine(info, qRound64(w.captured(1).toDouble()), qRound64(h.captured(1).toDouble()));
    // The four numbers are x, y, width and height, parted by spaces or commas: "0 0 24 16" gives
    // 24 × 16.
    const QStringList box = attribute(QStringLiteral("viewBox")).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (box.size() == 4 && box[2].toDouble() >= 1 && box[3].toDouble() >= 1 && box[2].toDouble() < 1e6 && box[3].toDouble() < 1e6)
        return fine(info, qRound64(box[2].toDouble()), qRound64(box[3].toDouble()));
    // Not through fine(), which would call a size of 0 × 0 damaged: an SVG may leave its size out.
    info.state = State::Fine;
    return info;
}

// 22 bytes are the header and one directory entry. There is no real signature, so several fields
// are tested together: a zero word, type 1 (icon) or 2 (cursor), at least one image, and the zero
// byte reserved in the first entry.
bool icoHeader(const Bytes &b)
{
    return b.has(0, 22) && b.le16(0) == 0 && (b.le16(2) == 1 || b.le16(2) == 2) && b.le16(4) > 0 && b.u8(9) == 0;
}

bool svgHeader(const Bytes &b)
{
    // A UTF-8 byte order mark and white space may precede the markup.
    qint64 i = b.starts(0, "\xEF\xBB\xBF", 3) ? 3 : 0;
    while (b.has(i, 1) && (b.u8(i) == ' ' || b.u8(i) == '\t' || b.u8(i) == '\r' || b.u8(i) == '\n'))
        ++i;
    if (!b.starts(i, "<?xml", 5) && !b.starts(i, "<svg", 4) && !b.starts(i, "<!--", 4) && !b.starts(i, "<!DOCTYPE svg", 13))
        return false;
    // XML alone is not enough: the root must start within the first 4096 bytes. As inspectSvg()
    // looks at 16384, the rest of the tag has room to follow.
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(b.p), int(qMin<qint64>(b.n, 4096)));
    return head.contains("<svg");
}

// TGA has no magic number: a header whose every field holds one of its few allowed values.
bool tgaHeader(const Bytes &b)
{
    if (!b.has(0, 18))
        return false;
    const quint32 map = b.u8(1), type = b.u8(2), depth = b.u8(16), descriptor = b.u8(17);
    const bool known = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    // Types 1 and 9 are the colour-mapped ones; they must have a map, and the other types must
    // not.
    const bool mapped = type == 1 || type == 9;
    if (!known || map > 1 || mapped != (map == 1) || (descriptor & 0xC0) || b.le16(12) == 0 || b.le16(14) == 0)
        return false;
    // Without a colour map its start, length and entry size should be zero, which rules out much
    // arbitrary data.
    if (map == 0 && (b.le16(3) || b.le16(5) || b.u8(7)))
        return false;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return false;
    // The footer is optional, and most writers leave it out: the header alone tells.
    return true;
}

// Distinct signatures are tried first and TGA last, because its test is only a matter of plausible
// values. Several inspectors read fields without a check of their own on the strength of the test
// made here, so loosening one means looking at its inspector too.
Format sniff(const Bytes &b)
{
    if (b.starts(0, "\xFF\xD8\xFF", 3))
        return Format::Jpeg;
    if (b.starts(0, "\x89PNG\r\n\x1A\n", 8))
        return Format::Png;
    if (b.starts(0, "GIF87a", 6) || b.starts(0, "GIF89a", 6))
        return Format::Gif;
    if (b.starts(0, "BM", 2) && bmpHeader(b))
        return Format::Bmp;
    if (b.starts(0, "II*\0", 4) || b.starts(0, "MM\0*", 4) || b.starts(0, "II+\0", 4) || b.starts(0, "MM\0+", 4))
        return Format::Tiff;
    if (b.starts(0, "RIFF", 4) && b.starts(8, "WEBP", 4))
        return Format::Webp;
    if (icoHeader(b))
        return Format::Ico;
    if (svgHeader(b))
        return Format::Svg;
    if (tgaHeader(b))
        return Format::Tga;
    return Format::Unknown;
}

} // namespace

// The order matters: a null value is also empty, so null is answered first. The view is only read
// during the call, and the Info keeps no pointer into it.
Info inspect(QByteArrayView data, bool isNull)
{
    Info info;
    info.bytes = data.size();
    if (isNull) {
        info.state = State::Null;
        return info;
    }
    if (data.isEmpty()) {
        info.state = State::Empty;
        return info;
    }
    const Bytes b{reinterpret_cast<const uchar *>(data.data()), data.size()};
    info.format = sniff(b);
    // A format that is recognised but has no reader gets the same state as unknown bytes; only the
    // problem text tells them apart.
    if (info.format == Format::Unknown || !readerInstalled(info.format)) {
        info.state = State::NotPicture;
        if (info.format != Format::Unknown)
            info.problem = QStringLiteral("they look like %1, but no reader for %1 is installed").arg(formatName(info.format));
        else
            info.problem = QStringLiteral("they begin %1")
                               .arg(QString::fromLatin1(data.first(qMin<qsizetype>(data.size(), 16)).toByteArray().toHex(' ')));
        // Cleared only now, since the text above still needs the format's name.
        info.format = Format::Unknown;
        return info;
    }
    switch (info.format) {
    case Format::Jpeg:
        return inspectJpeg(b, info);
    case Format::Png:
        return inspectPng(b, info);
    case Format::Gif:
        return inspectGif(b, info);
    case Format::Bmp:
        return inspectBmp(b, info);
    case Format::Tiff:
        return inspectTiff(b, info);
    case Format::Webp:
        return inspectWebp(b, info);
    case Format::Ico:
        return inspectIco(b, info);
    case Format::Tga:
        return inspectTga(b, info);
    case Format::Svg:
        return inspectSvg(b, info);
    // Already returned above; listed so that the switch names each format.
    case Format::Unknown:
        break;
    }
    return info;
}

// More than a label: readerFormat() derives Qt's key from it, so a changed name can make
// readerInstalled() fail for that format. Unknown gives an empty string, which the text functions
// test for.
QString formatName(Format format)
{
    switch (format) {
    case Format::Jpeg:
        return QStringLiteral("JPEG");
    case Format::Png:
        return QStringLiteral("PNG");
    case Format::Gif:
        return QStringLiteral("GIF");
    case Format::Bmp:
        return QStringLiteral("BMP");
    case Format::Tiff:
        return QStringLiteral("TIFF");
    case Format::Webp:
        return QStringLiteral("WEBP");
    case Format::Ico:
        return QStringLiteral("ICO");
    case Format::Tga:
        return QStringLiteral("TGA");
    case Format::Svg:
        return QStringLiteral("SVG");
    case Format::Unknown:
        break;
    }
    return QString();
}

QString fileSuffix(Format format)
{
    switch (format) {
    case Format::Jpeg:
        return QStringLiteral("jpg");
    case Format::Png:
        return QStringLiteral("png");
    case Format::Gif:
        return QStringLiteral("gif");
    case Format::Bmp:
        return QStringLiteral("bmp");
    case Format::Tiff:
        return QStringLiteral("tif");
    case Format::Webp:
        return QStringLiteral("webp");
    case Format::Ico:
        return QStringLiteral("ico");
    case Format::Tga:
        return QStringLiteral("tga");
    case Format::Svg:
        return QStringLiteral("svg");
    case Format::Unknown:
        break;
    }
    // A neutral suffix, so that bytes of unknown format still get one.
    return QStringLiteral("bin");
}

// JPEG becomes jpeg, the spelling in which Qt lists its readers.
QByteArray readerFormat(Format format)
{
    return formatName(format).toLower().toLatin1();
}

bool readerInstalled(Format format)
{
    if (format == Format::Tga || format == Format::Svg)
        return true; // read here
    // Built on the first call and kept, since asking Qt means going through its plugins.
    // Initialising a local static is thread-safe, and afterwards the set is only read.
    static const QSet<QByteArray> installed = [] {
        const QList<QByteArray> list = QImageReader::supportedImageFormats();
        return QSet<QByteArray>(list.begin(), list.end());
    }();
    return format != Format::Unknown && installed.contains(readerFormat(format));
}

QString sizeText(qint64 bytes)
{
    // Qt's layout of a size, 1024 to the unit: bytes and kilobytes whole, larger units to a
    // tenth. The kilobyte is written KB, as in every other text of the program.
    QString text = QLocale::c().formattedDataSize(bytes, bytes < 1024 * 1024 ? 0 : 1, QLocale::DataSizeTraditionalFormat);
    // Only the k changes: in "2 kB" it is the second character from the end.
    if (text.endsWith(QLatin1String(" kB")))
        text[text.size() - 2] = QLatin1Char('K');
    return text;
}

namespace {

// "JPEG", or "Picture" when the format is not known.
QString nameOr(Format format)
{
    const QString name = formatName(format);
    return name.isEmpty() ? QStringLiteral("Picture") : name;
}

} // namespace

// The short form: it leaves out the problem, which detailText() gives in full.
QString summaryText(const Info &info)
{
    switch (info.state) {
    case State::Null:
        return QStringLiteral("No picture");
    case State::Empty:
        return QStringLiteral("Empty picture");
    case State::NotPicture:
        return QStringLiteral("Not a picture: %1 bytes").arg(info.bytes);
    case State::Damaged:
        return QStringLiteral("Damaged picture");
    case State::TooLarge:
        return QStringLiteral("Too large to check");
    case State::TooSlow:
        return QStringLiteral("Too slow to check");
    case State::Unverified:
        return QStringLiteral("%1: not checked").arg(nameOr(info.format));
    case State::Fine:
        break;
    }
    // Reached only for a fine picture; one of 800 × 600 and 2048 bytes reads "JPEG 800 × 600, 2
    // KB".
    return QStringLiteral("%1 %2 × %3, %4").arg(nameOr(info.format)).arg(info.width).arg(info.height).arg(sizeText(info.bytes));
}

namespace {

// "JPEG picture", or "picture" (at the start, "Picture") when the format is not known.
QString pictureOf(Format format, bool first = false)
{
    const QString name = formatName(format);
    if (name.isEmpty())
        return first ? QStringLiteral("Picture") : QStringLiteral("picture");
    return name + QStringLiteral(" picture");
}

} // namespace

QString detailText(const Info &info)
{
    const QString bytes = number(info.bytes);
    switch (info.state) {
    case State::Null:
        return QStringLiteral("No picture is stored (NULL)");
    case State::Empty:
        return QStringLiteral("The stored picture is empty (0 bytes)");
    case State::NotPicture:
        // Both values go into one arg() call, so a percent sign with a digit inside the problem
        // text is not taken for a placeholder. Chained calls would replace it.
        return QStringLiteral("Not a picture: %1 bytes that no installed picture reader accepts; %2").arg(bytes, info.problem);
    case State::Damaged:
        return QStringLiteral("Damaged %1 of %2 bytes: %3").arg(pictureOf(info.format), bytes, info.problem);
    case State::Unverified:
        return QStringLiteral("%1 of %2 bytes, not checked: %3").arg(pictureOf(info.format, true), bytes, info.problem);
    case State::TooLarge:
    case State::TooSlow:
        // The chained calls insert only a fixed name and numbers; the free text comes last,
        // together with the byte count, for the same reason.
        return QStringLiteral("%1, %2 × %3 pixels, %4 bytes, not checked: %5")
            .arg(pictureOf(info.format, true))
            .arg(info.width)
            .arg(info.height)
            .arg(bytes, info.problem);
    case State::Fine:
        break;
    }
    return QStringLiteral("%1, %2 × %3 pixels, %4 bytes").arg(pictureOf(info.format, true)).arg(info.width).arg(info.height).arg(bytes);
}

// Unlike inspect(), this produces pixels as well, through render().
Decoded decode(const QByteArray &data, bool isNull, QSize bounds)
{
    Rendered r = render(data, isNull, bounds);
    Decoded out;
    out.info = std::move(r.verdict.info);
    out.image = std::move(r.image);
    // A fine verdict without an image is reported as too large. Read from out, because r has been
    // moved from by now.
    out.tooLarge = out.info.state == State::Fine && out.image.isNull();
    return out;
}

// The limit is static in QImageReader, so one call holds for the whole process. It is in
// megabytes: 4 bytes a pixel and 64 on top, so a cap of 67108864 pixels, say, would give 256 + 64
// = 320.
void setUpReaders()
{
    // Above the memory a decode may use (pictures::Limits), so that the decode's own bound
    // is the one that speaks; Qt's readers refuse only what no decode could take.
    QImageReader::setAllocationLimit(int(kMaxDecodedPixels * 4 / (1024 * 1024)) + 64);
}

} // namespace pictures
