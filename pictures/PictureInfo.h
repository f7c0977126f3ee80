#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

// What a stored picture value is, told from its bytes: the format by its magic number and the
// size from its header, with a walk over the file's structure that finds a picture cut short
// without decoding a single pixel.
namespace pictures {

// TooLarge and TooSlow: a picture that a decode's bounds of memory or time stopped (pictures/Verify.h);
// inspect() never gives them. Unverified: a picture of a format whose drawing is not checked
// (SVG: read as XML, never drawn), so it is never called fine.
enum class State : quint8 { Null, Empty, NotPicture, Damaged, Fine, TooLarge, TooSlow, Unverified };
enum class Format : quint8 { Unknown, Jpeg, Png, Gif, Bmp, Tiff, Webp, Ico, Tga, Svg };

struct Info
{
    State state = State::Null;
    Format format = Format::Unknown;
    int width = 0; // from the header; 0 when it could not be read (and for an SVG that gives none)
    int height = 0;
    qint64 bytes = 0;
    QString problem; // why the value is damaged or not a picture
    // Damaged only by what follows the picture's end: the bytes after it.
    qint64 trailing = 0;

    QSize size() const { return {width, height}; }
};

// Header and structure only: never decodes, never allocates in proportion to what a header claims.
Info inspect(QByteArrayView data, bool isNull);

QString formatName(Format format);   // "JPEG"
QString fileSuffix(Format format);   // "jpg"; "bin" for bytes of no known format
QByteArray readerFormat(Format format); // the name QImageReader knows it by
bool readerInstalled(Format format);

// "1500 bytes", "34 KB", "4.8 MB", "1.2 GB": every size the program writes is written so.
QString sizeText(qint64 bytes);
// The state in a few words: "No picture", "Empty picture", "Not a picture: 27 bytes",
// "Damaged picture", "Too large to check", "Too slow to check", "SVG: not checked", or
// "JPEG 640 × 480, 34 KB" for a good one.
QString summaryText(const Info &info);
// The longer account for a tool tip.
QString detailText(const Info &info);

struct Decoded
{
    Info info;    // the verdict of the full check (pictures::check()) for the same bytes
    QImage image; // null unless info.state is Fine
    // A fine picture whose pixels would not fit beside its decode in memory, so none are shown.
    bool tooLarge = false;
};

// Decodes for showing within `bounds` (device pixels), scaled to fit with the aspect kept,
// or at full size when bounds is empty, through pictures::render() with the default limits.
Decoded decode(const QByteArray &data, bool isNull, QSize bounds = {});

// Largest number of pixels a decode will produce (about 256 MB of 32-bit pixels).
constexpr qint64 kMaxDecodedPixels = 64LL * 1024 * 1024;

// For the program's start-up: Qt's picture readers' allocation limit, which is process-wide.
void setUpReaders();

} // namespace pictures
