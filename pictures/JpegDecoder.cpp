// JPEG through libjpeg-turbo, called directly: its error manager reports every error and
// warning to us, the progress monitor keeps the time budget, and the coefficient buffer of a
// multi-scan picture is sized from the header before any of it is allocated. The bytes go in
// through a source of our own, in small pieces (see Source), which also tells where the
// picture ended.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include <QLocale>
#include <QTransform>

#include "pictures/Decoders.h"

namespace pictures::detail {

namespace {

enum class Stop : quint8 { None, Error, Warning, Time, Cancel };

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    Stop stop = Stop::None;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const Clock *clock = nullptr;
};

ErrorManager &errors(j_common_ptr cinfo)
{
    return *reinterpret_cast<ErrorManager *>(cinfo->err);
}

[[noreturn]] void stopWith(j_common_ptr cinfo, Stop stop)
{
    ErrorManager &e = errors(cinfo);
    e.stop = stop;
    if (stop == Stop::Error || stop == Stop::Warning) {
        e.code = cinfo->err->msg_code;
        (*cinfo->err->format_message)(cinfo, e.message);
    }
    std::longjmp(e.jump, 1);
}

void errorExit(j_common_ptr cinfo)
{
    stopWith(cinfo, Stop::Error);
}

// libjpeg warns when it goes on past data it could not read. For us that makes the picture
// damaged, and nothing after it needs decoding. The one warning that is no damage is the one
// about an unknown JFIF version number.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0 || cinfo->err->msg_code == JWRN_JFIF_MAJOR)
        return;
    stopWith(cinfo, Stop::Warning);
}

void outputMessage(j_common_ptr) {}

void progress(j_common_ptr cinfo)
{
    const ErrorManager &e = errors(cinfo);
    if (e.clock->cancelled())
        stopWith(cinfo, Stop::Cancel);
    if (e.clock->late())
        stopWith(cinfo, Stop::Time);
}

// Runs libjpeg calls with our error manager's jump set: false when one of them stopped.
// Whatever `f` holds must need no destructor, since a stop jumps over it.
template <typename F>
bool guarded(ErrorManager &e, F &&f)
{
    if (setjmp(e.jump))
        return false;
    f();
    return true;
}

// The Exif orientation, 1 to 8; 1 when there is none.
int exifOrientation(const jpeg_decompress_struct &cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const uchar *t = m->data + 6;
        const qint64 n = qint64(m->data_length) - 6;
        const bool little = t[0] == 'I';
        auto u16 = [&](qint64 p) -> quint32 { return little ? t[p] | t[p + 1] << 8 : t[p] << 8 | t[p + 1]; };
        auto u32 = [&](qint64 p) -> quint32 { return little ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2); };
        const qint64 ifd = u32(4);
        if (ifd < 8 || ifd + 2 > n)
            return 1;
        const qint64 count = u16(ifd);
        for (qint64 i = 0; i < count && ifd + 2 + (i + 1) * 12 <= n; ++i) {
            const qint64 entry = ifd + 2 + i * 12;
            if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                const quint32 v = u16(entry + 8);
                return v >= 1 && v <= 8 ? int(v) : 1;
            }
        }
        return 1;
    }
    return 1;
}

QImage oriented(const QImage &image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

// libjpeg-turbo decodes Huffman codes on a fast path whenever its buffer holds at least 512
// bytes for each block of the coming MCU, and that path turns an invalid code into a zero
// without a warning; the careful path warns ("bad Huffman code"). Handed over in pieces
// shorter than 512 bytes, no MCU ever finds enough bytes for the fast path, so every code is
// checked. When the bytes run out, the source warns and hands over a made-up end marker, as
// libjpeg's own sources do.
constexpr size_t kSourcePiece = 256;

struct Source
{
    jpeg_source_mgr pub;
    const JOCTET *data = nullptr;
    size_t size = 0;
    size_t next = 0; // the first byte not yet handed over
    bool ended = false; // the made-up end marker was handed over

    static Source &of(j_decompress_ptr cinfo) { return *reinterpret_cast<Source *>(cinfo->src); }
    static void init(j_decompress_ptr) {}
    static boolean fill(j_decompress_ptr cinfo)
    {
        Source &s = of(cinfo);
        if (s.next >= s.size) {
            static const JOCTET end[2] = {0xFF, JPEG_EOI};
            WARNMS(cinfo, JWRN_JPEG_EOF);
            s.ended = true;
            s.pub.next_input_byte = end;
            s.pub.bytes_in_buffer = 2;
            return TRUE;
        }
        const size_t n = std::min(kSourcePiece, s.size - s.next);
        s.pub.next_input_byte = s.data + s.next;
        s.pub.bytes_in_buffer = n;
        s.next += n;
        return TRUE;
    }
    static void skip(j_decompress_ptr cinfo, long count)
    {
        Source &s = of(cinfo);
        if (count <= 0)
            return;
        size_t n = size_t(count);
        if (n <= s.pub.bytes_in_buffer) {
            s.pub.next_input_byte += n;
            s.pub.bytes_in_buffer -= n;
            return;
        }
        n -= s.pub.bytes_in_buffer;
        s.next = std::min(s.size, s.next + n);
        s.pub.bytes_in_buffer = 0;
        s.pub.next_input_byte = nullptr;
    }
    static void term(j_decompress_ptr) {}

    Source(const uchar *bytes, qint64 length)
        : data(bytes)
        , size(size_t(length))
    {
        pub.init_source = init;
        pub.fill_input_buffer = fill;
        pub.skip_input_data = skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = term;
        pub.bytes_in_buffer = 0;
        pub.next_input_byte = nullptr;
    }
    // The bytes libjpeg has not read; after the end marker, what follows the picture.
    qint64 unread() const { return ended ? 0 : qint64(size - next + pub.bytes_in_buffer); }
};

bool isRestart(int marker)
{
    return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
}

// True when every coefficient of every component was sent down to its last bit, which means
// that none of the later scans of a progressive picture was lost.
bool allScansPresent(const jpeg_decompress_struct &cinfo)
{
    if (!cinfo.progressive_mode || !cinfo.coef_bits)
        return true;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0)
                return false;
    return true;
}

bool rowIsFlat(const JSAMPLE *row, int width, int components, const JSAMPLE *reference)
{
    for (int x = 0; x < width; ++x)
        if (std::memcmp(row + qsizetype(x) * components, reference, size_t(components)) != 0)
            return false;
    return true;
}

} // namespace

Outcome decodeJpeg(const Job &job)
{
    Outcome out;
    Clock clock(*job.limits);
    jpeg_decompress_struct cinfo;
    ErrorManager e;
    cinfo.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = errorExit;
    e.pub.emit_message = emitMessage;
    e.pub.output_message = outputMessage;
    e.clock = &clock;
    jpeg_progress_mgr monitor{};
    Source source(job.data, job.size);
    monitor.progress_monitor = progress;

    bool created = false;
    auto finish = [&](Outcome &o) -> Outcome {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        switch (e.stop) {
        case Stop::None:
            break;
        case Stop::Time:
            stopForTime(o, *job.limits);
            break;
        case Stop::Cancel:
            stopForCancel(o);
            break;
        case Stop::Error:
        case Stop::Warning:
            if (e.code == JERR_OUT_OF_MEMORY || e.code == JERR_NO_BACKING_STORE) {
                o.state = State::TooLarge;
                o.reason = QStringLiteral("decoding it needs more than the %1 a decode may use").arg(megabytes(job.limits->memory));
            } else {
                o.state = State::Damaged;
                o.reason = QString::fromLocal8Bit(e.message);
            }
            break;
        }
        if (o.state != State::Fine)
            o.image = QImage();
        return std::move(o);
    };

    const bool header = guarded(e, [&] {
        jpeg_create_decompress(&cinfo);
        created = true;
        cinfo.progress = &monitor;
        cinfo.mem->max_memory_to_use = long(qMin<qint64>(job.limits->memory, 0x7fffffffL));
        cinfo.src = &source.pub;
        if (job.pixels)
            jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
        jpeg_read_header(&cinfo, TRUE);
    });
    if (!header)
        return finish(out);
    out.width = int(cinfo.image_width);
    out.height = int(cinfo.image_height);

    // Huffman coding spends at least one bit on the DC value of every block: fewer bytes than
    // blocks / 8 cannot hold the picture its header claims, however plain it is.
    double blocks = 0, coefficients = 0, rows = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &comp = cinfo.comp_info[c];
        blocks += double(comp.width_in_blocks) * comp.height_in_blocks;
        const double w = std::ceil(double(comp.width_in_blocks) / comp.h_samp_factor) * comp.h_samp_factor;
        const double h = std::ceil(double(comp.height_in_blocks) / comp.v_samp_factor) * comp.v_samp_factor;
        coefficients += w * h * DCTSIZE2 * sizeof(JCOEF);
        rows += w * DCTSIZE * comp.v_samp_factor * DCTSIZE * 2.0;
    }
    if (!cinfo.arith_code && blocks / 8 > double(job.size)) {
        out.state = State::Damaged;
        out.fromHeader = true;
        out.reason = QStringLiteral("its header claims %1 × %2 pixels, more than its %3 bytes can hold")
                         .arg(out.width)
                         .arg(out.height)
                         .arg(QLocale::c().toString(job.size));
        return finish(out);
    }
    if (overPixels(job, out.width, out.height, out))
        return finish(out);
    // A picture in more than one scan is decoded into a buffer of all its coefficients first.
    const bool multiScan = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
    const qint64 need = qint64(multiScan ? coefficients : 0) + qint64(rows) + 512 * 1024;

    // Arithmetic coding may end its data early by rule and the decoder then reads zeros,
    // which is how a cut picture with an end marker put back passes for whole. When the data
    // runs out before the last rows, the rest must decode flat, as zeros only do from a flat
    // picture; anything else is a picture whose end was lost.
    const bool watchEnd = cinfo.arith_code && !multiScan;

    const int orientation = job.pixels ? exifOrientation(cinfo) : 1;
    QSize target;
    int scale = 1;
    qint64 pixelNeed = 0;
    const qint64 room = qMin(job.limits->memory, job.limits->budget ? job.limits->budget->capacity() : job.limits->memory) - need;
    if (job.pixels && room > 0) {
        const QSize stored(out.width, out.height);
        const bool turned = orientation >= 5;
        target = targetSize(turned ? stored.transposed() : stored, job.bounds, room / 3);
        if (turned)
            target.transpose();
        scale = 8;
        for (int m = 1; m <= 8; ++m) {
            if ((qint64(out.width) * m + 7) / 8 >= target.width() && (qint64(out.height) * m + 7) / 8 >= target.height()) {
                scale = m;
                break;
            }
        }
        pixelNeed = ((qint64(out.width) * scale + 7) / 8) * ((qint64(out.height) * scale + 7) / 8) * 4 +
                    2 * qint64(target.width()) * target.height() * 4;
        if (pixelNeed > room)
            pixelNeed = 0; // no room for pixels: the verdict alone
    }
    const bool pixels = job.pixels && pixelNeed > 0;

    Reservation reservation = reserve(job, need + pixelNeed, out);
    if (!reservation.ok)
        return finish(out);
    // libjpeg's own limit: it refuses to allocate its whole-picture arrays beyond it.
    cinfo.mem->max_memory_to_use = long(qMin<qint64>(need, 0x7fffffffL));
    clock.start();

    cinfo.scale_num = pixels ? unsigned(scale) : 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = pixels ? JDCT_ISLOW : JDCT_IFAST;
    cinfo.do_block_smoothing = pixels;
    cinfo.do_fancy_upsampling = pixels && !watchEnd;
    const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // A check needs no colour, but watching the end compares every component, as a view does.
    if (!pixels && !watchEnd)
        cinfo.out_color_space = (gray || cinfo.jpeg_color_space == JCS_YCbCr) ? JCS_GRAYSCALE : cinfo.out_color_space;
    else
        cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_RGBX;

    if (!guarded(e, [&] {
            jpeg_calc_output_dimensions(&cinfo);
            jpeg_start_decompress(&cinfo);
        }))
        return finish(out);
    if (!allScansPresent(cinfo)) {
        out.state = State::Damaged;
        out.reason = QStringLiteral("its later scans are missing: the picture's detail was never all sent");
        return finish(out);
    }

    const int width = int(cinfo.output_width), height = int(cinfo.output_height);
    const int components = cinfo.output_components;
    QImage image;
    if (pixels) {
        image = QImage(width, height, gray ? QImage::Format_Grayscale8 : QImage::Format_RGBX8888);
        if (image.isNull()) {
            out.state = State::TooLarge;
            out.reason = QStringLiteral("there is not enough memory to show it");
            return finish(out);
        }
    }
    std::vector<JSAMPLE> rowBuffer(size_t(width) * size_t(components));
    int endRow = -1; // the output row at which the data ran out
    std::vector<JSAMPLE> flat;

    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        JSAMPROW row = (pixels && !cmyk) ? image.scanLine(y) : rowBuffer.data();
        if (!guarded(e, [&] { jpeg_read_scanlines(&cinfo, &row, 1); }))
            return finish(out);
        if (pixels && cmyk) {
            // CMYK is stored inverted, as Adobe writes it and nearly every writer since.
            uchar *to = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const JSAMPLE *p = row + x * 4;
                to[x * 4] = uchar(p[0] * p[3] / 255);
                to[x * 4 + 1] = uchar(p[1] * p[3] / 255);
                to[x * 4 + 2] = uchar(p[2] * p[3] / 255);
                to[x * 4 + 3] = 255;
            }
        }
        if (watchEnd) {
            bool made = false;
            // The decoder reads a byte or two ahead, and those bytes may hold the last rows of
            // a small picture, so only data that runs out well before the picture's end shows
            // that the picture was cut.
            const JDIMENSION left = cinfo.total_iMCU_rows - cinfo.input_iMCU_row;
            if (endRow < 0 && cinfo.unread_marker && !isRestart(cinfo.unread_marker) &&
                left > qMax<JDIMENSION>(2, cinfo.total_iMCU_rows / 20)) {
                endRow = y;
                flat.assign(row, row + components);
                made = !rowIsFlat(row, width, components, flat.data());
            } else if (endRow >= 0) {
                made = !rowIsFlat(row, width, components, flat.data());
            }
            if (made) {
                out.state = State::Damaged;
                out.reason = QStringLiteral("its picture data ends %1 % of the way down, and the rest is made up")
                                 .arg(qBound(1, int(100.0 * endRow / height), 99));
                return finish(out);
            }
        }
    }
    if (!guarded(e, [&] { jpeg_finish_decompress(&cinfo); }))
        return finish(out);
    // The end marker ends the picture: what follows is something else stored with it.
    if (const qint64 after = source.unread(); after > 0) {
        out.state = State::Damaged;
        out.trailing = after;
        out.reason = trailingText(after);
        return finish(out);
    }

    if (pixels) {
        if (image.size() != target)
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.image = oriented(image, orientation);
    }
    return finish(out);
}

} // namespace pictures::detail
