/*
 * Runs a picture through the decoder for its format and joins the decoder's outcome with what the
 * header said. check() and render() both go through run() and differ only in whether pixels are
 * asked for. The functions in detail serve the decoders: they refuse a picture that is too large,
 * reserve memory and stop on the clock, each leaving its reason in the Outcome that run() then
 * reads.
 */
#include "pictures/Verify.h"

#include <cmath>

#include <QLocale>

#include "pictures/Decoders.h"

namespace pictures {

namespace detail {

QString megabytes(qint64 bytes)
{
    return sizeText(bytes);
}

QString trailingText(qint64 bytes)
{
    return QStringLiteral("%1 %2 after the picture's end").arg(QLocale::c().toString(bytes), bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
}

// Sets the outcome's reason itself when it fails, so a decoder only has to test ok and return. The
// caller must keep the returned reservation for as long as it uses the memory.
Reservation reserve(const Job &job, qint64 bytes, Outcome &out)
{
    const Limits &limits = *job.limits;
    const qint64 cap = limits.budget ? qMin(limits.memory, limits.budget->capacity()) : limits.memory;
    auto tooLarge = [&] {
        out.state = State::TooLarge;
        out.reason = QStringLiteral("decoding it needs %1, more than the %2 a decode may use").arg(megabytes(bytes), megabytes(cap));
        return Reservation{};
    };
    // The cap is the smaller of the decode's own limit and the whole budget. A request above it
    // could never be granted, so it is refused at once and doesn't wait.
    if (bytes > cap)
        return tooLarge();
    out.reserved = bytes;
    // With no budget, an empty lease counts as granted.
    if (!limits.budget)
        return {DecodeBudget::Lease(), true};
    DecodeBudget::Refusal refusal = DecodeBudget::Refusal::None;
    DecodeBudget::Lease lease = limits.budget->acquire(bytes, limits.wait, limits.cancel, &refusal);
    switch (refusal) {
    case DecodeBudget::Refusal::None:
        return {std::move(lease), true};
    case DecodeBudget::Refusal::TooLarge:
        return tooLarge();
    // A full budget says nothing about the picture, so the outcome is marked as not final and its
    // state is left alone.
    case DecodeBudget::Refusal::Waited:
        out.final = false;
        out.reason = QStringLiteral("other pictures being decoded held the memory it needs for %1 s")
                         .arg(QLocale::c().toString(limits.wait.count() / 1000.0, 'g', 3));
        break;
    case DecodeBudget::Refusal::Cancelled:
        stopForCancel(out);
        break;
    }
    out.reserved = 0;
    return {};
}

// The sides are 64-bit, so two int sides can't overflow the product. The limit itself is allowed:
// at 100,000,000 pixels, 10000 × 10000 passes and 10001 × 10000 does not.
bool overPixels(const Job &job, qint64 width, qint64 height, Outcome &out)
{
    if (width * height <= job.limits->pixels)
        return false;
    out.state = State::TooLarge;
    out.reason = QStringLiteral("at %1 × %2 pixels it is larger than the %3 megapixels a decode may take")
                     .arg(width)
                     .arg(height)
                     .arg(QLocale::c().toString(job.limits->pixels / 1e6, 'g', 4));
    return true;
}

// Shrinks twice, first to the bounds and then to the pixels that memory allows at 4 bytes each.
// 4000 × 3000 in bounds of 800 × 800 becomes 800 × 600; if memory then allows only 120,000 pixels,
// f is 0.5 and the result 400 × 300.
QSize targetSize(QSize size, QSize bounds, qint64 memory)
{
    QSize target = size.expandedTo(QSize(1, 1));
    if (!bounds.isEmpty() && (target.width() > bounds.width() || target.height() > bounds.height()))
        target = target.scaled(bounds, Qt::KeepAspectRatio);
    const double most = double(qMin<qint64>(kMaxDecodedPixels, qMax<qint64>(1, memory / 4)));
    const double pixels = double(target.width()) * double(target.height());
    if (pixels > most) {
        // The root, because both sides are multiplied by it. Cutting to int rounds down, which
        // keeps the product within the limit.
        const double f = std::sqrt(most / pixels);
        target = QSize(int(target.width() * f), int(target.height() * f));
    }
    // A very long, thin picture can have its short side cut to 0 above.
    return target.expandedTo(QSize(1, 1));
}

void stopForTime(Outcome &out, const Limits &limits)
{
    out.state = State::TooSlow;
    out.reason = QStringLiteral("decoding it takes longer than the %1 s a picture may take")
                     .arg(QLocale::c().toString(limits.time.count() / 1000.0, 'g', 3));
}

void stopForCancel(Outcome &out)
{
    out.final = false;
    out.reason = QStringLiteral("the check was stopped");
}

bool stoppedByClock(const Clock &clock, const Job &job, Outcome &out)
{
    // Cancelling is tested before lateness, so a decode that was stopped and is also late gets no
    // TooSlow verdict.
    if (clock.cancelled()) {
        stopForCancel(out);
        return true;
    }
    if (clock.late()) {
        stopForTime(out, *job.limits);
        return true;
    }
    return false;
}

} // namespace detail

namespace {

Verdict run(QByteArrayView bytes, bool isNull, bool pixels, QSize bounds, const Limits &limits, QImage *image)
{
    // Elapsed time includes reading the header and any wait for the budget, unlike the time limit.
    const auto start = std::chrono::steady_clock::now();
    Verdict v;
    v.info = inspect(bytes, isNull);
    const State header = v.info.state;
    // These three have nothing to decode, so the header's word is the verdict. A damaged header
    // goes on to the decoder.
    if (header == State::Null || header == State::Empty || header == State::NotPicture) {
        v.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        return v;
    }
    detail::Job job;
    job.data = reinterpret_cast<const uchar *>(bytes.data());
    job.size = bytes.size();
    job.format = v.info.format;
    job.header = v.info.size();
    job.limits = &limits;
    // A picture its structure already shows damaged is decoded for the decoder's reason only.
    job.pixels = pixels && header == State::Fine;
    job.bounds = bounds;
    detail::Outcome o = job.format == Format::Jpeg  ? detail::decodeJpeg(job)
                        : job.format == Format::Png ? detail::decodePng(job)
                        : job.format == Format::Tga ? detail::decodeTga(job)
                        : job.format == Format::Svg ? detail::checkSvg(job)
                                                    : detail::decodeWithQt(job);
    v.final = o.final;
    v.reserved = o.reserved;
    // The decoder's size replaces the header's only when it found one; a decoder that gave up
    // early leaves the header's in place.
    if (o.width > 0 && o.height > 0) {
        v.info.width = o.width;
        v.info.height = o.height;
    }
    // An unfinished decode keeps the header's state and changes only the reason. A picture the
    // header showed damaged stays Damaged even if the decoder got through it. Otherwise the
    // decoder's verdict stands, and the image is handed over only when that is Fine.
    if (!o.final) {
        v.info.problem = o.reason;
    } else if (header == State::Damaged) {
        // The structure's account says where, the decoder's what it met there.
        if (o.state == State::Damaged && !o.reason.isEmpty() && !o.fromHeader)
            v.info.problem += QStringLiteral(" (%1)").arg(o.reason);
    } else {
        v.info.state = o.state;
        v.info.problem = o.reason;
        v.info.trailing = o.trailing;
        if (o.state == State::Fine && image)
            *image = std::move(o.image);
    }
    v.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return v;
}

} // namespace

Verdict check(QByteArrayView bytes, bool isNull, const Limits &limits)
{
    return run(bytes, isNull, false, {}, limits, nullptr);
}

Rendered render(QByteArrayView bytes, bool isNull, QSize bounds, const Limits &limits)
{
    Rendered r;
    r.verdict = run(bytes, isNull, true, bounds, limits, &r.image);
    return r;
}

} // namespace pictures
