#pragma once

#include <atomic>
#include <chrono>

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include "pictures/PictureInfo.h"
#include "pictures/DecodeBudget.h"

// The full check of a stored picture: every byte of it decoded, the compressed pixel data
// included, by the format's own decoder (libjpeg-turbo, libpng, Qt's readers for the rest),
// within bounds of memory and time. The verdict comes from the decoder's own error and warning
// reports; a picture a bound stops gets a verdict that says which bound, never "fine".
// No widgets and nothing process-wide is changed here: callers on any thread.
namespace pictures {

struct Limits
{
    // One decode's own working memory: the decoder's buffers (a progressive JPEG's
    // coefficients, rows, tables) and the pixels it makes. Over it: State::TooLarge.
    qint64 memory = 256LL * 1024 * 1024;
    // The largest picture a decode walks through, in pixels by its header: larger ones are
    // TooLarge at once, the same whoever asks, where the time budget would depend on the machine.
    qint64 pixels = 100'000'000;
    // One picture's decode, from when its memory is granted. Over it: State::TooSlow.
    std::chrono::milliseconds time{2000};
    // The memory comes out of this budget, shared with every other decode that uses it;
    // null for none. A decode that finds the budget full waits for it at most `wait`.
    DecodeBudget *budget = &DecodeBudget::shared();
    std::chrono::milliseconds wait{10000};
    // Set from any thread to stop the decode within a row of pixels.
    const std::atomic<bool> *cancel = nullptr;
};

struct Verdict
{
    // state: Fine only when the whole picture decoded without an error or a warning;
    // Damaged with the decoder's reason in info.problem; TooLarge or TooSlow when a bound
    // stopped the decode (info.problem says which and by how much); Null, Empty and
    // NotPicture as inspect() tells them. width/height are the picture's own, from its header.
    Info info;
    // False when the decode stopped before a verdict: cancelled, or the budget stayed full for
    // all of Limits::wait. info is then what the header alone says, and problem says why.
    bool final = true;
    qint64 reserved = 0; // what the decode took from the budget
    std::chrono::microseconds elapsed{0};
};

// Checks the bytes: decodes all of them, at a reduced size where the decoder can (JPEG's DCT
// scaling to 1/8), and keeps no pixels.
Verdict check(QByteArrayView bytes, bool isNull, const Limits &limits = {});

struct Rendered
{
    Verdict verdict; // the same as check() gives for the same bytes
    QImage image;    // null unless the verdict is Fine
};

// Decodes to show: scaled to fit within `bounds` (device pixels) with the aspect kept, never
// enlarged; at full size when bounds is empty, reduced so that the pixels stay within
// kMaxDecodedPixels and the memory limit. Exif orientation applied.
Rendered render(QByteArrayView bytes, bool isNull, QSize bounds, const Limits &limits = {});

} // namespace pictures
