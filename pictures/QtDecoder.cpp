// The formats that only Qt's readers decode here: GIF, BMP, TIFF, WEBP and ICO. Each
// frame is read in turn; a frame that fails makes the picture damaged. These readers decode a
// frame at full size in one call, so the memory is sized from the header before the first, and
// time is looked at between frames.
#include <QBuffer>
#include <QImageReader>

#include "pictures/Decoders.h"

namespace pictures::detail {

namespace {

// Qt's readers say "Unknown error" where they have no word for what went wrong.
QString readerError(const QImageReader &reader, Format format)
{
    const QString e = reader.errorString();
    if (e.isEmpty() || e == QLatin1String("Unknown error"))
        return QStringLiteral("Qt's %1 reader cannot decode it").arg(formatName(format));
    return e;
}

} // namespace

Outcome decodeWithQt(const Job &job)
{
    Outcome out;
    Clock clock(*job.limits);
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(job.data), qsizetype(job.size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, readerFormat(job.format));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);

    const QSize size = reader.size();
    const bool sized = size.isValid() && !size.isEmpty();
    // The header's size is the picture's: a reader may give only its first frame's.
    if (!job.header.isEmpty()) {
        out.width = job.header.width();
        out.height = job.header.height();
    } else if (sized) {
        out.width = size.width();
        out.height = size.height();
    }
    if (!sized && !reader.canRead()) {
        out.state = State::Damaged;
        out.reason = readerError(reader, job.format);
        return out;
    }
    if (overPixels(job, out.width, out.height, out))
        return out;
    if (job.format == Format::Gif) {
        Outcome frames = checkGifFrames(job);
        frames.width = out.width;
        frames.height = out.height;
        if (frames.state != State::Fine || !frames.final || !job.pixels)
            return frames;
    }
    const double pixels = double(qMax(1, out.width)) * qMax(1, out.height);
    // A GIF's reader keeps the whole canvas besides the frame it makes.
    const qint64 need = qint64(pixels * 4 * (job.format == Format::Gif ? 3 : 1)) + 512 * 1024;

    // Qt's readers refuse a frame over their own allocation limit, which the program sets at
    // start-up; that refusal is a bound too, not damage.
    const qint64 qtLimit = QImageReader::allocationLimit() > 0 ? qint64(QImageReader::allocationLimit()) * 1024 * 1024 : -1;
    if (qtLimit >= 0 && pixels * 4 > double(qtLimit)) {
        out.state = State::TooLarge;
        out.reason = QStringLiteral("at %1 × %2 pixels it is larger than the %3 Qt's picture readers may allocate")
                         .arg(out.width)
                         .arg(out.height)
                         .arg(megabytes(qtLimit));
        return out;
    }

    QSize target;
    qint64 pixelNeed = 0;
    const qint64 cap = qMin(job.limits->memory, job.limits->budget ? job.limits->budget->capacity() : job.limits->memory);
    if (job.pixels && cap - need > 0) {
        const QSize shown = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
        target = targetSize(shown, job.bounds, (cap - need) / 2);
        pixelNeed = 2 * qint64(target.width()) * target.height() * 4;
    }
    Reservation reservation = reserve(job, need + pixelNeed, out);
    if (!reservation.ok)
        return out;
    clock.start();

    if (pixelNeed > 0 && job.format == Format::Webp && target != size) {
        reader.setScaledSize(target);
    }
    const int frames = qMax(1, reader.imageCount());
    for (int i = 0; i < frames; ++i) {
        if (i > 0 && !reader.jumpToNextImage() && job.format != Format::Gif)
            break;
        QImage frame;
        if (!reader.read(&frame) || frame.isNull()) {
            out.state = State::Damaged;
            out.reason = frames > 1 ? QStringLiteral("frame %1 of %2 does not decode: %3").arg(i + 1).arg(frames).arg(readerError(reader, job.format))
                                    : readerError(reader, job.format);
            return out;
        }
        if (i == 0 && pixelNeed > 0)
            out.image = frame.size() == target ? frame : frame.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (clock.cancelled()) {
            stopForCancel(out);
            return out;
        }
        if (clock.late()) {
            stopForTime(out, *job.limits);
            out.image = QImage();
            return out;
        }
    }
    return out;
}

} // namespace pictures::detail
