// The full check of a picture's bytes: its verdict against independent decoders on damaged
// variants of real pictures, the hostile pictures within their bounds of memory and time, the
// shared memory budget, stopping a check, and the formats only Qt's readers decode.
#include <atomic>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "pictures/Health.h"
#include "pictures/Verify.h"
#include "tests/support/SamplePictures.h"

using namespace pictures;
using namespace samples;
using namespace std::chrono_literals;

// Qt Test carries the values of a data row in QVariant, so the types used with addColumn and
// QFETCH have to be declared as metatypes first. Both macros must see these declarations, which is
// why they stand at the top and outside the anonymous namespace.
Q_DECLARE_METATYPE(pictures::State)
Q_DECLARE_METATYPE(pictures::Format)
Q_DECLARE_METATYPE(QList<pictures::State>)

namespace {

// Words for a verdict, used in failure messages and in the names of the rows of
// accountsReadAsSentences. The switch has no default label, so a compiler that warns about
// unhandled enumerators can point here when a state is added.
QString stateName(State s)
{
    // A value outside the enumerators listed falls through to the empty string at the end, which
    // keeps a message printable whatever number a check returned.
    switch (s) {
    case State::Null:
        return QStringLiteral("null");
    case State::Empty:
        return QStringLiteral("empty");
    case State::NotPicture:
        return QStringLiteral("not a picture");
    case State::Damaged:
        return QStringLiteral("damaged");
    case State::Fine:
        return QStringLiteral("fine");
    case State::TooLarge:
        return QStringLiteral("too large");
    case State::TooSlow:
        return QStringLiteral("too slow");
    case State::Unverified:
        return QStringLiteral("not checked");
    }
    return {};
}

struct Tool
{
    // Stays -1 for a run that did not end by itself, a value no normally exiting program reports
    // on Linux, where exit codes are 0 to 255. Callers that compare with 0 therefore count a crash
    // as a failure too.
    int exitCode = -1;
    QByteArray out, err;
};

Tool runTool(const QString &program, const QStringList &arguments)
{
    // Runs the program to its end and collects both of its streams. Output gathers in memory while
    // the wait runs, so a tool that prints a lot does not block on a full pipe.
    QProcess p;
    p.start(program, arguments);
    // The wait also returns false when the program could not be started. Either way qFatal ends
    // the whole test run: without the tool's answer there is nothing to compare with.
    if (!p.waitForFinished(60000))
        qFatal("%s did not finish", qPrintable(program));
    // QProcess gives a meaningful exit code only after a normal exit, so a tool killed by a signal
    // is reported as -1 and not with whatever exitCode() holds then.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

QTemporaryDir &scratch()
{
    // Made at the first call and shared by the helpers below; it is removed with its contents when
    // the program's statics are destroyed. The --read-only mode of main does not call this, so
    // that process makes no directory of its own.
    static QTemporaryDir dir;
    return dir;
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    // A second call with the same name overwrites the first file, so a path is good only until the
    // next write of that name. The tests rely on running one after another here.
    const QString path = scratch().filePath(name);
    QFile f(path);
    // A short write is treated like a failed open, since a truncated file would make the reference
    // tool judge other bytes than the check does. QFile closes at the return, which flushes the
    // bytes before a tool opens the path.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// libjpeg-turbo's own encoder, so that progressive and arithmetic coding are its own.
QByteArray cjpeg(const QImage &image, const QStringList &options)
{
    // One file name serves all calls, as the tool has read it by the time runTool returns. PPM
    // carries plain RGB without loss, so the losses in the result are the JPEG encoder's own.
    const QString ppm = scratch().filePath(QStringLiteral("source.ppm"));
    image.convertToFormat(QImage::Format_RGB32).save(ppm, "PPM");
    const Tool t = runTool(QStringLiteral("cjpeg"), options + QStringList{ppm});
    // With no output file named, cjpeg writes the JPEG to standard output, which is where the
    // returned bytes come from. Empty output counts as a failure even with exit code 0, so that no
    // test goes on with an empty picture.
    if (t.exitCode != 0 || t.out.isEmpty())
        qFatal("cjpeg failed: %s", t.err.constData());
    return t.out;
}

// Qt writes no interlaced PNG: libpng does.
QByteArray interlacedPng(const QImage &source)
{
    // Three bytes a pixel in the order red, green, blue is exactly what an 8-bit PNG of colour
    // type RGB takes, so the rows can be handed to libpng as they are, with no transform.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands over its output piece by piece; the pointer given here comes back through
    // png_get_io_ptr, and each piece is appended to the array that is returned. The array must
    // outlive the write, which it does as a local of this function.
    png_set_write_fn(
        png, &out, [](png_structp p, png_bytep data, size_t n) {
            static_cast<QByteArray *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), qsizetype(n));
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Adam7 goes over the picture in seven passes, so libpng needs the rows together and not one
    // at a time. The table holds pointers into the image, and both must stay alive until
    // png_write_png returns.
    std::vector<png_bytep> rows(size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(image.constScanLine(y));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A real PNG of width × height plain grey pixels, compressed as far as deflate goes: a large
// picture in few bytes, made a row at a time.
QByteArray plainPng(quint32 width, quint32 height)
{
    QByteArray idat;
    z_stream z{};
    deflateInit(&z, 9);
    // One scanline as PNG stores it before compression: a filter byte, then three bytes for each
    // pixel. For a width of 16000 that is 48001 bytes. The same row is fed for every line, so the
    // 768 MB of a 16000 × 16000 picture are never held at once.
    std::vector<uchar> row(size_t(width) * 3 + 1, 0x80);
    // Filter type 0, meaning the pixel bytes stand as they are. Left at 0x80 it would be no filter
    // PNG knows and the picture would be damaged.
    row[0] = 0;
    std::vector<uchar> buffer(1 << 20);
    // Runs once more than there are rows: the extra turn has no input and passes Z_FINISH, which
    // makes deflate write out what it still holds and the stream's checksum.
    for (quint32 y = 0; y <= height; ++y) {
        z.next_in = y < height ? row.data() : nullptr;
        z.avail_in = y < height ? uInt(row.size()) : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        // deflate may have more to give whenever it filled the buffer to the end, so it is called
        // again until some room is left over. Stopping earlier would leave input unread and
        // overwrite its pointer on the next row.
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char *>(buffer.data()), qsizetype(buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // After the two sizes come bit depth 8, colour type 2 (RGB), then compression, filter and
    // interlace methods, each 0. The depth and type must agree with the three bytes a pixel in the
    // row above.
    QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) + pngChunk("IEND", {});
}

// The frame header of a JPEG of any coding rewritten to claim another size.
QByteArray claiming(QByteArray jpeg, quint16 width, quint16 height)
{
    // The search starts after the two bytes of the start marker and takes the first frame header
    // it meets. The loop's bound keeps the four size bytes, up to offset 8 from the marker, inside
    // the array.
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const quint8 m = quint8(jpeg[i + 1]);
        // Frame headers use the markers C0 to CF, one for each way of coding, except three in that
        // range with other uses: C4 defines Huffman tables, C8 is reserved and CC sets arithmetic
        // conditioning.
        if (quint8(jpeg[i]) == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // Behind the marker come two bytes of length and one of precision, so the height lies
            // at offset 5 and the width at 7, both big-endian and in that order. The coded data is
            // left alone and still holds the picture of the old size.
            qToBigEndian(height, jpeg.data() + i + 5);
            qToBigEndian(width, jpeg.data() + i + 7);
            return jpeg;
        }
    }
    qFatal("no frame header");
}

QByteArray tga(const QImage &source, bool footer = true, bool runLength = false)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    // The fixed 18-byte TGA header, zero unless set below: no identification text, no colour map
    // and an origin of 0, 0. Width and height are little-endian 16-bit values at offsets 12 and
    // 14.
    QByteArray out(18, '\0');
    out[2] = runLength ? 10 : 2; // true colour, run-length coded or not
    qToLittleEndian(quint16(image.width()), out.data() + 12);
    qToLittleEndian(quint16(image.height()), out.data() + 14);
    out[16] = 24;
    out[17] = 0x20; // top row first
    auto pixel = [](QRgb c) {
        QByteArray b(3, '\0');
        // TGA stores true colour as blue, green, red, so copying the channels in RGB order would
        // swap red and blue in the picture shown.
        b[0] = char(qBlue(c));
        b[1] = char(qGreen(c));
        b[2] = char(qRed(c));
        return b;
    };
    // Four bytes a pixel leave no padding at the end of a row of this format, so the whole image
    // can be walked as one array of width × height pixels.
    const auto *pixels = reinterpret_cast<const QRgb *>(image.constBits());
    const qsizetype count = qsizetype(image.width()) * image.height();
    for (qsizetype i = 0; i < count;) {
        if (!runLength) {
            out += pixel(pixels[i++]);
            continue;
        }
        // Runs of a colour as one packet, anything else as a raw packet of one.
        qsizetype run = 1;
        // A packet covers at most 128 pixels, as its length less one has seven bits. Since pixels
        // are walked as one array, a run may go on across the end of a row. In the test's plain
        // picture the top 24 rows of 64 pixels are 1536 pixels of one colour, twelve full packets.
        while (i + run < count && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        // The high bit marks a run and the other bits hold the count less one: five equal pixels
        // give 0x84, a single pixel gives 0x00. In both cases exactly one colour follows, so the
        // next line serves both.
        out += char(run > 1 ? 0x80 | (run - 1) : 0);
        out += pixel(pixels[i]);
        i += run;
    }
    // The optional version 2 footer.
    return footer ? out + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.\0", 18) : out;
}

QByteArray svg(const QString &body, int width = 120, int height = 80)
{
    // The body is put in last, so that a percent sign followed by a digit inside it cannot be
    // taken for one of the places still to be filled.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                          "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"%1\" height=\"%2\">%3</svg>\n")
        .arg(width)
        .arg(height)
        .arg(body)
        .toUtf8();
}

// A WEBP of 16384 × 16384 by its header and not one frame: 38 bytes.
QByteArray webpWithoutFrame()
{
    QByteArray vp8x("VP8X", 4);
    // The chunk's payload is 10 bytes: four of flags and reserved bits, zero here, then the
    // canvas. Width and height are 24-bit little-endian values stored less one, so FF 3F 00 is
    // 16383 and stands for 16384.
    vp8x += QByteArray("\x0A\0\0\0", 4) + QByteArray(4, '\0');
    vp8x += QByteArray("\xFF\x3F\x00\xFF\x3F\x00", 6);
    // An empty EXIF chunk follows the header, so the container has a next chunk to read but no
    // image data in it.
    QByteArray body = QByteArray("WEBP", 4) + vp8x + QByteArray("EXIF\0\0\0\0", 8);
    QByteArray riff("RIFF", 4);
    riff += QByteArray(4, '\0');
    // The RIFF size counts what follows its own eight bytes: 4 for the form type, 18 for the VP8X
    // chunk and 8 for the empty one, 30 together. With the eight that makes the 38 bytes, so the
    // container is consistent and the lack of a frame is the one thing wrong.
    qToLittleEndian(quint32(body.size()), riff.data() + 4);
    return riff + body;
}

// Damage as it happens to stored files.
enum class Harm { Intact, Cut, LastBytes, Overwritten, Scattered, Zeroed, Missing };

QByteArray harmed(const QByteArray &good, Harm harm, quint32 seed)
{
    // Works on a copy, so one good picture serves for many rows. Positions follow from the size
    // and the seed alone, which makes a failing row the same on the next run. The pictures must be
    // well over 4 KB for the positions and lengths below to fit.
    QByteArray b = good;
    const qsizetype n = b.size();
    switch (harm) {
    case Harm::Intact:
        break;
    case Harm::Cut:
        b.truncate(n * 3 / 5);
        break;
    case Harm::LastBytes:
        b.chop(3);
        break;
    case Harm::Overwritten:
        // Somewhere in the middle third, with the length of the data unchanged. For 30000 bytes
        // and seed 2 the place is 10000 + 1994 = 11994. A size under 3 would divide by zero here.
        b.replace(n / 3 + qsizetype(seed * 997 % quint32(n / 3)), 64, randomBytes(64, seed));
        break;
    case Harm::Scattered:
        // 16 random bytes in the middle of the data, where a picture's coded pixels lie.
        b.replace(n / 4 + qsizetype(seed * 7919 % quint32(n / 2)), 16, randomBytes(16, seed + 100));
        break;
    case Harm::Zeroed:
        b.replace(n * 2 / 5, 1024, QByteArray(1024, '\0'));
        break;
    case Harm::Missing:
        // Takes 4096 bytes out around the middle, so later data moves forward. Unlike the cases
        // that write over bytes, the end of the picture is still there and intact.
        b.remove(n / 2 - 2048, 4096);
        break;
    }
    return b;
}

// What an independent decoder says of the bytes: djpeg exits 2 and writes to stderr on any
// warning, pngcheck exits 1 on any error, giflib's giftext decoding every frame exits 1.
bool independentlyDamaged(Format format, const QByteArray &bytes, QString *said)
{
    // The suffix follows the format and the file is replaced on every call. Formats other than
    // JPEG and PNG fall to giftext at the end, so the function gives a meaningful answer for those
    // two and GIF alone.
    const QString path = writeFile(QStringLiteral("reference.") + fileSuffix(format), bytes);
    Tool t;
    if (format == Format::Jpeg) {
        // At an eighth of the size djpeg still has to decode the entropy-coded data, which is
        // where the damage shows, but spends little on making pixels, and those are thrown away.
        t = runTool(QStringLiteral("djpeg"), {QStringLiteral("-scale"), QStringLiteral("1/8"), QStringLiteral("-outfile"),
                                              QStringLiteral("/dev/null"), path});
        *said = QString::fromLocal8Bit(t.err).trimmed();
        // Either sign is enough. A warning means that the decoder patched over bad data, and for
        // these tests a picture that had to be patched is damaged.
        return t.exitCode != 0 || !t.err.trimmed().isEmpty();
    }
    if (format == Format::Png) {
        t = runTool(QStringLiteral("pngcheck"), {path});
        *said = QString::fromLocal8Bit(t.out).trimmed();
        return t.exitCode != 0;
    }
    t = runTool(QStringLiteral("giftext"), {QStringLiteral("-r"), path});
    *said = QString::fromLocal8Bit(t.err).trimmed();
    return t.exitCode != 0;
}

// The most resident memory the process reached while it ran, less what it held before.
class ResidentPeak
{
public:
    // The starting level is read before the thread begins, so what the process already held is not
    // counted. The sampler then reads the resident size about once a millisecond and keeps the
    // largest; a rise and fall between two samples can go unseen.
    ResidentPeak()
        : m_start(resident())
        , m_peak(m_start)
        , m_thread([this] {
            while (!m_stop) {
                m_peak = qMax<qint64>(m_peak, resident());
                std::this_thread::sleep_for(1ms);
            }
        })
    {
    }
    // A std::thread destroyed while still joinable ends the program, so leaving the scope early
    // must stop and join it as well.
    ~ResidentPeak() { stop(); }
    qint64 stop()
    {
        // The exchange tells the first caller from later ones, so that an explicit stop() followed
        // by the destructor joins once. A second join of the same thread would throw.
        if (!m_stop.exchange(true))
            m_thread.join();
        // One last sample after the join catches memory taken since the thread last looked. By now
        // the thread is gone, so reading the old peak and storing the new one cannot race with it.
        m_peak = qMax<qint64>(m_peak, resident());
        return m_peak - m_start;
    }
    static qint64 resident()
    {
        // The second number in statm is the resident set in pages, counted here as 4 KB each. If
        // the file cannot be read the pages stay 0.
        std::ifstream statm("/proc/self/statm");
        qint64 size = 0, pages = 0;
        statm >> size >> pages;
        return pages * 4096;
    }

private:
    // The thread must stay the last member: members are built in this order, and its loop reads
    // m_stop and m_peak at once. Moved up, it could run on members that are not built yet.
    qint64 m_start;
    std::atomic<qint64> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Tally
{
    // Counted by agreesWithIndependentDecoders over its rows and printed in cleanupTestCase.
    int cases = 0, damaged = 0, agreed = 0;
};
// Outlives the single rows, as Qt Test calls the test function anew for each. A run that leaves
// out agreesWithIndependentDecoders reports zeros.
Tally g_tally;

} // namespace

class TestVerify : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the test functions and skips them when it fails, so a missing tool
    // gives one clear message in place of a qFatal in the middle of a run. strace is looked for by
    // the one test that needs it.
    void initTestCase()
    {
        QVERIFY(scratch().isValid());
        for (const char *tool : {"cjpeg", "djpeg", "pngcheck", "giftext", "identify"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs it").arg(QLatin1String(tool))));
    }

    // Intact and harmed copies of real pictures: the verdict is the independent decoder's.
    void agreesWithIndependentDecoders_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Format>("format");
        struct Source
        {
            QByteArray name;
            Format format;
            QByteArray bytes;
        };
        QList<Source> sources;
        // Three sizes with six encodings each make 18 sources, and each source gives 17 rows: 5
        // fixed harms, 4 overwritten places and 8 scattered ones, 306 in all. The width doubles as
        // the seed of the scene.
        for (const QSize size : {QSize(320, 200), QSize(800, 600), QSize(1600, 1200)}) {
            const QImage picture = scene(size.width(), size.height(), quint32(size.width()));
            const QByteArray tag = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            sources.append({"JPEG baseline", Format::Jpeg, cjpeg(picture, {QStringLiteral("-quality"), QStringLiteral("90")})});
            sources.append({"JPEG progressive", Format::Jpeg, cjpeg(picture, {QStringLiteral("-progressive")})});
            // Tables fitted to the picture leave short invalid codes, which random bytes meet.
            sources.append({"JPEG optimised", Format::Jpeg, cjpeg(picture, {QStringLiteral("-optimize")})});
            sources.append({"PNG", Format::Png, encode(picture, "PNG")});
            sources.append({"PNG interlaced", Format::Png, interlacedPng(picture)});
            sources.append({"GIF", Format::Gif, gif(picture)});
            // Adds the size to the names of the six sources just appended, such as "PNG 800x600",
            // which keeps the row names apart. The 6 has to follow the number of append calls
            // above.
            for (qsizetype i = sources.size() - 6; i < sources.size(); ++i)
                sources[i].name += " " + tag;
        }
        const std::pair<Harm, const char *> harms[] = {{Harm::Intact, "intact"},       {Harm::Cut, "cut short"},
                                                       {Harm::LastBytes, "last bytes lost"}, {Harm::Zeroed, "1 KB zeroed"},
                                                       {Harm::Missing, "4 KB missing"}};
        for (const Source &s : sources) {
            for (const auto &[harm, what] : harms)
                QTest::addRow("%s, %s", s.name.constData(), what) << harmed(s.bytes, harm, 0) << s.format;
            for (quint32 seed = 1; seed <= 4; ++seed)
                QTest::addRow("%s, bytes overwritten %u", s.name.constData(), seed) << harmed(s.bytes, Harm::Overwritten, seed) << s.format;
            for (quint32 seed = 1; seed <= 8; ++seed)
                QTest::addRow("%s, 16 random bytes %u", s.name.constData(), seed) << harmed(s.bytes, Harm::Scattered, seed) << s.format;
        }
    }
    void agreesWithIndependentDecoders()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Format, format);
        QString said;
        // The reference decoder is asked first and its answer decides what is expected; no
        // expectation is written in the row, since harm such as 16 random bytes may or may not
        // leave a picture that decodes without complaint.
        const bool damaged = independentlyDamaged(format, bytes, &said);
        const Verdict v = check(bytes, false);
        // The tally is kept before the first QVERIFY2, because a failing check returns from this
        // function at once and its row would be missing from the totals.
        ++g_tally.cases;
        g_tally.damaged += damaged ? 1 : 0;
        // Only Damaged and Fine can agree. A bound reached on one of these pictures, such as
        // TooSlow, counts as a disagreement even when the picture is harmed.
        const bool agreed = v.info.state == (damaged ? State::Damaged : State::Fine);
        g_tally.agreed += agreed ? 1 : 0;
        QVERIFY2(agreed, qPrintable(QStringLiteral("the independent decoder says %1 (%2); the check says %3 (%4)")
                                        .arg(damaged ? QStringLiteral("damaged") : QStringLiteral("fine"), said,
                                             stateName(v.info.state), v.info.problem)));
        QVERIFY(v.final);
        if (damaged)
            QVERIFY2(!v.info.problem.isEmpty(), "the tool tip must say why");
        // The view and the window say the same.
        const Rendered shown = render(bytes, false, QSize(127, 118));
        QCOMPARE(shown.verdict.info.state, v.info.state);
        // An image comes with a fine verdict and with no other, so a view cannot show part of a
        // damaged picture.
        QCOMPARE(shown.image.isNull(), v.info.state != State::Fine);
        QCOMPARE(decode(bytes, false).info.state, v.info.state);
    }

    // A whole picture with something else stored after its end: damaged, saying how much.
    void bytesAfterThePicturesEnd_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QByteArray>("after");
        const QImage picture = scene(640, 480, 21);
        // The first four bytes are the signature of a ZIP entry, the rest is noise: 20004 bytes in
        // all. The other tails try a long run of one value, a single byte, and data that is itself
        // a whole picture with its own end marker.
        const QByteArray zip = QByteArray("PK\x03\x04", 4) + randomBytes(20000, 22);
        const QByteArray zeros(16 * 1024 * 1024, '\0');
        const QByteArray baseline = cjpeg(picture, {});
        const QByteArray progressive = cjpeg(picture, {QStringLiteral("-progressive")});
        const QByteArray png = encode(picture, "PNG");
        QTest::newRow("JPEG and a ZIP") << baseline << Format::Jpeg << zip;
        QTest::newRow("JPEG and 16 MB of zeros") << baseline << Format::Jpeg << zeros;
        QTest::newRow("progressive JPEG and one byte") << progressive << Format::Jpeg << QByteArray(1, '\0');
        QTest::newRow("JPEG and a second JPEG") << baseline << Format::Jpeg << progressive;
        QTest::newRow("PNG and a ZIP") << png << Format::Png << zip;
        QTest::newRow("PNG and 16 MB of zeros") << png << Format::Png << zeros;
    }
    void bytesAfterThePicturesEnd()
    {
        QFETCH(QByteArray, picture);
        QFETCH(Format, format);
        QFETCH(QByteArray, after);
        QString said;
        // GIVEN a picture the independent decoder calls whole
        QVERIFY2(!independentlyDamaged(format, picture, &said), qPrintable(said));
        // Both the reference and the check must call the picture whole alone; otherwise the
        // verdict further down could come from the picture and not from what follows it.
        QCOMPARE(check(picture, false).info.state, State::Fine);
        // WHEN bytes follow it
        const QByteArray bytes = picture + after;
        // Of the two formats here, the reference is asked about the tail for PNG alone. For JPEG
        // the expectation rests on the exact count of bytes below.
        if (format == Format::Png)
            QVERIFY(independentlyDamaged(format, bytes, &said)); // pngcheck: "additional data after IEND chunk"
        const Verdict v = check(bytes, false);
        // THEN it is damaged, by exactly those bytes
        QCOMPARE(v.info.state, State::Damaged);
        QCOMPARE(v.info.trailing, after.size());
        // The C locale keeps the expected text the same whatever language the machine is set to.
        // The one-byte row covers the singular, "1 byte after the picture's end".
        const QString count = QLocale::c().toString(after.size());
        QCOMPARE(v.info.problem, QStringLiteral("%1 %2 after the picture's end").arg(count, after.size() == 1 ? "byte" : "bytes"));
        // The size is still reported for a picture with a tail, although its verdict is Damaged.
        QCOMPARE(v.info.size(), QSize(640, 480));
        QCOMPARE(render(bytes, false, QSize(127, 118)).verdict.info.problem, v.info.problem);

        // The list's count says how many of the damaged are so.
        Health h;
        // One fine picture, one plainly damaged and the one from this row with the flag set: 2
        // damaged, of which 1 has bytes after its end.
        h.hasPictures = true;
        h.add(State::Fine);
        h.add(State::Damaged);
        h.add(v.info.state, v.info.trailing > 0);
        QVERIFY2(h.text().startsWith(QStringLiteral("Pictures: 1 fine, 0 NULL, 0 empty, 0 not pictures, 2 damaged "
                                                    "(1 of them with bytes after the picture's end)")),
                 qPrintable(h.text()));
        // The removal has to carry the same flag as the addition so that both counts go down. With
        // none left, the words in brackets must vanish and not say 0.
        h.remove(v.info.state, true);
        QVERIFY2(!h.text().contains(QStringLiteral("after the picture's end")), qPrintable(h.text()));
    }

    // Each within the bounds, and never called fine.
    void hostilePicturesStayWithinBounds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<State>>("allowed");
        QTest::addColumn<qint64>("pixels"); // Limits::pixels

        const QImage large = scene(2400, 1800, 5);
        // A progressive JPEG is spread over several scans, so its coefficients are kept until the
        // last one. At two bytes each, the luminance alone of 60000 × 60000 would take 7.2 GB and
        // that of 20000 × 20000 800 MB, both over the 256 MB the test allows.
        QByteArray progressive = cjpeg(large, {QStringLiteral("-progressive"), QStringLiteral("-quality"), QStringLiteral("95")});
        const QByteArray photo = cjpeg(scene(640, 480, 6), {});
        const QByteArray arithmetic = cjpeg(scene(640, 480, 6), {QStringLiteral("-arithmetic")});
        // Which bound is met first can depend on the machine and on the order of the checks, so
        // any of these will do where a size is merely claimed. Rows with one certain outcome name
        // that state alone.
        const QList<State> notFine{State::Damaged, State::TooLarge, State::TooSlow};
        const qint64 pixels = Limits{}.pixels;

        QTest::newRow("progressive JPEG of 2 MB claiming 60000 × 60000") << claiming(progressive, 60000, 60000) << notFine << pixels;
        QTest::newRow("progressive JPEG of 2 MB claiming 20000 × 20000") << claiming(progressive, 20000, 20000) << notFine << pixels;
        QTest::newRow("arithmetic-coded JPEG of 31 KB claiming 60000 × 60000") << claiming(arithmetic, 60000, 60000) << notFine << pixels;
        QTest::newRow("arithmetic-coded JPEG cut to 10 % with its end marker put back")
            << arithmetic.left(arithmetic.size() / 10) + QByteArray("\xFF\xD9", 2) << QList<State>{State::Damaged} << pixels;
        // The coded data is that of a 640 × 480 picture and runs out far before 60000 rows are
        // filled, so the verdict must be about the data and not about a bound.
        QTest::newRow("baseline JPEG claiming 60000 × 60000") << claiming(photo, 60000, 60000) << QList<State>{State::Damaged} << pixels;
        const QByteArray huge = plainPng(16000, 16000);
        QTest::newRow("PNG of 16000 × 16000") << huge << QList<State>{State::TooLarge} << pixels;
        // Decoded all the same: the time budget and the rows' memory bound it.
        QTest::newRow("PNG of 16000 × 16000, no bound on pixels") << huge << QList<State>{State::Fine, State::TooSlow} << (qint64(1) << 40);
        QTest::newRow("WEBP header of 38 bytes with no frame") << webpWithoutFrame() << QList<State>{State::Damaged} << pixels;
    }
    void hostilePicturesStayWithinBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<State>, allowed);
        QFETCH(qint64, pixels);
        // The shared budget is four times what a single decode may take, so in this test the 256
        // MB limit is the one that binds.
        DecodeBudget budget(1024LL * 1024 * 1024);
        Limits limits;
        limits.pixels = pixels;
        limits.budget = &budget;
        limits.memory = 256LL * 1024 * 1024;
        limits.time = 2000ms;
        // A view may take half the budget again to make its pixels; then time to stop after
        // the budget runs out: a row of pixels, and a loaded machine.
        const auto slack = limits.time / 2 + 1500ms;

        State first = State::Null;
        // The same bytes go through the three uses in turn: the bare check, a small view, and the
        // window at full size, which an empty QSize asks for.
        for (int way = 0; way < 3; ++way) {
            // A new sampler for each turn takes its starting level afresh, so memory the process
            // kept from the turn before is not charged to this one.
            ResidentPeak peak;
            const auto start = std::chrono::steady_clock::now();
            const Verdict v = way == 0 ? check(bytes, false, limits)
                                       : render(bytes, false, way == 1 ? QSize(127, 118) : QSize(), limits).verdict;
            const auto took = std::chrono::steady_clock::now() - start;
            // Stopped before the message is put together and before any check can return, so the
            // figure covers the decode and little else.
            const qint64 grew = peak.stop();
            const QString what = QStringLiteral("%1: %2 (%3) in %4 ms, %5 MB more resident")
                                     .arg(way == 0 ? "check" : way == 1 ? "view" : "window", stateName(v.info.state), v.info.problem)
                                     .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
                                     .arg(grew / (1024 * 1024));
            qInfo("%s", qPrintable(what));
            QVERIFY2(allowed.contains(v.info.state), qPrintable(what));
            QVERIFY2(took < limits.time + slack, qPrintable(what));
            // 320 MB: the limit itself and 64 MB for what a decode touches without having reserved
            // it. The next line holds the reservation, which is exact, to the limit without any
            // allowance.
            QVERIFY2(grew < limits.memory + 64 * 1024 * 1024, qPrintable(what));
            QVERIFY2(v.reserved <= limits.memory, qPrintable(what));
            QVERIFY(v.final);
            // The first turn sets the verdict that the other two must repeat. TooSlow on either
            // side is left out of the comparison, as it depends on how fast the machine is at that
            // moment.
            if (way == 0)
                first = v.info.state;
            else if (v.info.state != State::TooSlow && first != State::TooSlow)
                QCOMPARE(v.info.state, first);
        }
        // The turns run one after another, so the highest amount taken from the budget is that of
        // one decode. Afterwards nothing may still be held, whichever way the decodes ended.
        QVERIFY(budget.peak() <= limits.memory);
        QCOMPARE(budget.held(), 0);
    }

    // Arithmetic coding may stop its data early where the rest of the picture is plain, and the
    // decoder then reads zeros: such pictures are whole, as djpeg says too. The same pictures cut
    // short with their end marker put back are not, which djpeg may not notice.
    void arithmeticDataThatEndsEarly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        QImage half = scene(640, 480, 12);
        QPainter(&half).fillRect(0, 240, 640, 240, Qt::black);
        // Two blocks wide and 150 blocks tall, with red rising from 0 to 254 and blue falling from
        // 255 to 1 down the picture: a smooth change that leaves very little to code in each
        // block.
        QImage narrow(16, 1200, QImage::Format_RGB32);
        for (int y = 0; y < narrow.height(); ++y)
            for (int x = 0; x < 16; ++x)
                narrow.setPixel(x, y, qRgb(y * 255 / 1200, 128, 255 - y * 255 / 1200));
        const QStringList arithmetic{QStringLiteral("-arithmetic")};
        const QByteArray end("\xFF\xD9", 2);
        const QByteArray halfBlack = cjpeg(half, arithmetic);
        QTest::newRow("lower half black") << halfBlack << true;
        QImage plain(640, 480, QImage::Format_RGB32);
        plain.fill(QColor(20, 90, 200));
        QTest::newRow("one colour") << cjpeg(plain, arithmetic) << true;
        QTest::newRow("narrow gradient") << cjpeg(narrow, arithmetic) << true;
        // The black half costs almost no data, so a quarter of the file ends within the scene
        // above it, where real content is missing. The end marker is put back so that the data
        // stops without the file looking cut off.
        QTest::newRow("lower half black, cut in its upper half") << halfBlack.left(halfBlack.size() / 4) + end << false;
        const QByteArray gradient = cjpeg(narrow, arithmetic);
        QTest::newRow("narrow gradient, cut in half") << gradient.left(gradient.size() / 2) + end << false;
    }
    void arithmeticDataThatEndsEarly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        QString said;
        // The reference is asked for the whole pictures alone, as it may say nothing about the
        // others.
        if (whole)
            QVERIFY2(!independentlyDamaged(Format::Jpeg, bytes, &said), qPrintable(said));
        const Verdict v = check(bytes, false);
        QVERIFY2(v.info.state == (whole ? State::Fine : State::Damaged), qPrintable(stateName(v.info.state) + QStringLiteral(": ") + v.info.problem));
        QCOMPARE(render(bytes, false, QSize(127, 118)).verdict.info.state, v.info.state);
        QCOMPARE(render(bytes, false, QSize()).verdict.info.state, v.info.state);
    }

    // The verdicts a bound gives, and their words.
    void boundsSayWhichBound()
    {
        const QByteArray progressive = cjpeg(scene(1200, 900, 7), {QStringLiteral("-progressive")});
        Limits small;
        // No shared budget takes part here, so the limit of the single decode below is what must
        // refuse.
        small.budget = nullptr;
        // Just too little for this picture: 1200 × 900 is 150 × 113 blocks of 64 coefficients,
        // which at two bytes each make 2169600 bytes for the luminance alone, against 2097152
        // allowed.
        small.memory = 2 * 1024 * 1024;
        Verdict v = check(progressive, false, small);
        QCOMPARE(v.info.state, State::TooLarge);
        QCOMPARE(summaryText(v.info), QStringLiteral("Too large to check"));
        QVERIFY2(detailText(v.info).contains(QStringLiteral("more than the 2.0 MB a decode may use")), qPrintable(detailText(v.info)));
        // Refusing the decode must not lose what the header told: the size is still there to be
        // shown.
        QCOMPARE(v.info.size(), QSize(1200, 900));

        Limits hasty;
        hasty.budget = nullptr;
        // With no time at all, a decode is over its limit the first time it looks at the clock.
        // The loop goes through JPEG, PNG and GIF, so each of these must look at it.
        hasty.time = 0ms;
        for (const QByteArray &bytes : {progressive, encode(scene(1200, 900, 7), "PNG"), gif(scene(300, 200, 7))}) {
            v = check(bytes, false, hasty);
            QCOMPARE(v.info.state, State::TooSlow);
            QCOMPARE(summaryText(v.info), QStringLiteral("Too slow to check"));
            QVERIFY2(v.info.problem.contains(QStringLiteral("longer than the 0 s")), qPrintable(v.info.problem));
        }
    }

    // Decodes on many threads never hold more than the budget between them, and a decode that
    // would need more than all of it is told so at once.
    void budgetIsNeverExceeded()
    {
        const QByteArray progressive = cjpeg(scene(1000, 800, 8), {QStringLiteral("-progressive")});
        // Measures what one decode of this picture reserves, with no budget to hold it back. The
        // budgets below are multiples of it, so the test follows when the decoder's needs change.
        const qint64 one = check(progressive, false, Limits{.budget = nullptr}).reserved;
        QVERIFY(one > 1024 * 1024);
        // Room for three decodes at a time against eight threads, so most threads have to wait for
        // others to give memory back.
        DecodeBudget budget(one * 3);
        Limits limits;
        limits.budget = &budget;
        // Long enough that a thread waiting its turn does not give up on a slow machine; a verdict
        // other than Fine would lower the count below.
        limits.wait = 60s;
        std::atomic<int> fine{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // Eight threads with six checks each make the 48 fine verdicts expected. The
                // threads only count: the Qt Test macros are left to the main thread, after the
                // join.
                for (int i = 0; i < 6; ++i)
                    fine += check(progressive, false, limits).info.state == State::Fine ? 1 : 0;
            });
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(fine.load(), 48);
        QVERIFY2(budget.peak() <= budget.capacity(), qPrintable(QString::number(budget.peak())));
        // A peak above one decode's need proves that at least two overlapped. Without this, checks
        // that ran strictly one by one would pass the test as well.
        QVERIFY(budget.peak() > one); // they did run side by side
        QCOMPARE(budget.held(), 0);

        // Half of what one decode needs can never be enough, however long it waits. The wait is
        // still set to 60 s, and a peak of 0 shows that nothing was taken from the budget before
        // the refusal.
        DecodeBudget tiny(one / 2);
        limits.budget = &tiny;
        const Verdict v = check(progressive, false, limits);
        QCOMPARE(v.info.state, State::TooLarge);
        QCOMPARE(tiny.peak(), 0);
    }

    // A check waiting for memory, or decoding, stops when told to and gives no verdict.
    void stoppedCheckGivesNoVerdict()
    {
        const QByteArray png = plainPng(6000, 6000);
        DecodeBudget budget(64LL * 1024 * 1024);
        std::atomic<bool> cancel{false};
        Limits limits;
        limits.budget = &budget;
        limits.cancel = &cancel;
        limits.time = 60s;

        // Waiting: all of the budget is held elsewhere.
        DecodeBudget::Lease held = budget.acquire(budget.capacity(), 0ms);
        QVERIFY(held);
        // Sets the flag from another thread after 100 ms, when the check has had time to start
        // waiting.
        std::thread stopper([&] {
            std::this_thread::sleep_for(100ms);
            cancel = true;
        });
        auto start = std::chrono::steady_clock::now();
        Verdict v = check(png, false, limits);
        // Joined before the first QVERIFY: a failing one returns from the function, and destroying
        // a thread that is still joinable would end the whole program.
        stopper.join();
        QVERIFY(!v.final);
        QCOMPARE(v.info.state, State::Fine); // what the header says, no more
        // Well under the 60 s of the time limit, so the check must have ended because of the flag.
        QVERIFY(std::chrono::steady_clock::now() - start < 5s);
        held.release();

        // Waiting no longer than told.
        cancel = false;
        // The flag is cleared and the budget filled again, so this time it is the 50 ms of waiting
        // that ends the check. The verdict is not final either, but its problem names another
        // reason.
        held = budget.acquire(budget.capacity(), 0ms);
        limits.wait = 50ms;
        v = check(png, false, limits);
        QVERIFY(!v.final);
        QVERIFY2(v.info.problem.contains(QStringLiteral("held the memory")), qPrintable(v.info.problem));
        held.release();

        // Decoding.
        limits.wait = 10s;
        // The flag is already set when the check begins, and the budget is free again after the
        // release, so waiting for memory is not what stops it.
        cancel = true;
        v = check(png, false, limits);
        QVERIFY(!v.final);
        QCOMPARE(v.info.problem, QStringLiteral("the check was stopped"));
        // A stopped check gives back what it took, and both earlier leases were released, so the
        // budget must be empty.
        QCOMPARE(budget.held(), 0);
    }

    // Formats that only Qt's readers decode, a broken frame of a picture of many, and an SVG
    // that names a file outside itself.
    void otherFormats_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Format>("format");
        QTest::addColumn<State>("state");
        QTest::addColumn<QSize>("size");
        const QImage picture = scene(64, 48, 9);
        const QSize s(64, 48);
        QTest::newRow("ICO") << encode(picture, "ICO") << Format::Ico << State::Fine << s;
        QTest::newRow("TGA") << tga(picture) << Format::Tga << State::Fine << s;
        // The whole file has 18 + 64 × 48 × 3 + 26 = 9260 bytes, so 2000 of them leave the header
        // and less than a quarter of the pixels.
        QTest::newRow("TGA cut short") << tga(picture).left(2000) << Format::Tga << State::Damaged << QSize();
        // Read as XML, never drawn: never fine.
        QTest::newRow("SVG") << svg(QStringLiteral("<rect x=\"10\" y=\"10\" width=\"50\" height=\"30\" fill=\"teal\"/>"))
                             << Format::Svg << State::Unverified << QSize(120, 80);
        QTest::newRow("SVG that does not parse") << svg(QStringLiteral("<rect x=\"10\" <g></svg>")) << Format::Svg << State::Damaged
                                                 << QSize();
        QTest::newRow("BMP") << encode(picture, "BMP") << Format::Bmp << State::Fine << s;
        QTest::newRow("TIFF") << encode(picture, "TIFF") << Format::Tiff << State::Fine << s;
        QTest::newRow("WEBP") << encode(picture, "WEBP") << Format::Webp << State::Fine << s;
        QTest::newRow("GIF") << gif(picture) << Format::Gif << State::Fine << s;

        // Two frames, the second one's data overwritten with codes past the table.
        QByteArray two = gif(picture);
        // Drops the trailer byte that ends a GIF, so that another frame can follow.
        two.chop(1);
        // Skips the 13 bytes of header and screen description and the colour table of 256 entries
        // with three bytes each, 781 in all. What is left is the frame with its data and the
        // trailer, which ends the joined file properly.
        const QByteArray frame = gif(picture).mid(13 + 3 * 256);
        QByteArray bad = frame;
        // The first 20 bytes are spared, so the frame's 10-byte descriptor and the start of its
        // data stay readable and the damage lies in the codes. The last 20 keep the end and the
        // trailer.
        for (qsizetype i = 20; i < bad.size() - 20; ++i)
            bad[i] = char(0xFF);
        QTest::newRow("GIF of two frames") << two + frame << Format::Gif << State::Fine << s;
        QTest::newRow("GIF whose second frame is broken") << two + bad << Format::Gif << State::Damaged << QSize();
    }
    void otherFormats()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Format, format);
        QFETCH(State, state);
        QFETCH(QSize, size);
        const Verdict v = check(bytes, false);
        QCOMPARE(v.info.format, format);
        QVERIFY2(v.info.state == state, qPrintable(stateName(v.info.state) + QStringLiteral(": ") + v.info.problem));
        if (state == State::Fine)
            QCOMPARE(v.info.size(), size);
        else
            QVERIFY(!v.info.problem.isEmpty());
        // The view is asked for the same bytes in a square of 32; a fine picture of 64 × 48 keeps
        // its proportions and becomes 32 × 24.
        const Rendered shown = render(bytes, false, QSize(32, 32));
        QCOMPARE(shown.verdict.info.state, state);
        if (state == State::Fine)
            QCOMPARE(shown.image.size(), size.scaled(32, 32, Qt::KeepAspectRatio));
    }

    // GIF and TGA as ImageMagick reads them: a screen too large to check, a frame that does not
    // fit its screen, TGAs without the optional footer and run-length coded.
    void gifAndTgaAgainstImageMagick_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QImage>("pixels"); // to compare the view's with, where they are known
        const QImage picture = scene(64, 48, 31).convertToFormat(QImage::Format_RGB32);
        const QByteArray good = gif(picture);
        // Rewrites the screen's size, two little-endian 16-bit values behind the 6-byte signature,
        // and leaves the frame at 64 × 48.
        auto screen = [&good](quint16 width, quint16 height) {
            QByteArray b = good;
            qToLittleEndian(width, b.data() + 6);
            qToLittleEndian(height, b.data() + 8);
            return b;
        };
        // Moves the frame. Its descriptor starts behind the colour table with one separator byte,
        // then left and top. At 10, 4 the frame would reach to 74 × 52 on a screen of 64 × 48.
        auto placed = [&good](quint16 left, quint16 top) {
            QByteArray b = good;
            const qsizetype frame = 13 + 3 * 256;
            qToLittleEndian(left, b.data() + frame + 1);
            qToLittleEndian(top, b.data() + frame + 3);
            return b;
        };
        QTest::newRow("GIF") << good << Format::Gif << QImage();
        QTest::newRow("GIF with a screen of 65535 × 65535") << screen(65535, 65535) << Format::Gif << QImage();
        QTest::newRow("GIF with a screen larger than its frame") << screen(100, 80) << Format::Gif << QImage();
        QTest::newRow("GIF whose frame is larger than its screen") << screen(32, 32) << Format::Gif << QImage();
        QTest::newRow("GIF whose frame lies partly off its screen") << placed(10, 4) << Format::Gif << QImage();
        QTest::newRow("TGA with its footer") << tga(picture) << Format::Tga << picture;
        QTest::newRow("TGA without the footer") << tga(picture, false) << Format::Tga << picture;
        // A band of one colour over the top half gives the run-length coder long runs, while the
        // scene below it supplies mostly short packets, so both kinds are read.
        QImage plain = picture;
        QPainter(&plain).fillRect(0, 0, 64, 24, Qt::darkCyan);
        QTest::newRow("run-length TGA") << tga(plain, false, true) << Format::Tga << plain;
        QTest::newRow("run-length TGA cut short") << tga(plain, false, true).chopped(200) << Format::Tga << plain;
    }
    void gifAndTgaAgainstImageMagick()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Format, format);
        QFETCH(QImage, pixels);
        const QString path = writeFile(QStringLiteral("magick.") + fileSuffix(format), bytes);
        // identify reads the whole picture with -verbose; %W %H is the screen, %w %h %X %Y the frame.
        const Tool read = runTool(QStringLiteral("identify"), {QStringLiteral("-regard-warnings"), QStringLiteral("-verbose"), path});
        const Tool geometry = runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%W %H %w %h %X %Y\\n"), path});
        // The first line describes the first frame. Anything but six numbers there, such as empty
        // output after an error, counts as a refusal, so the indexing below stays in range.
        const QList<QByteArray> g = geometry.out.split('\n').value(0).split(' ');
        const bool refused = read.exitCode != 0 || geometry.exitCode != 0 || g.size() != 6;
        State expected = refused ? State::Damaged : State::Fine;
        QSize screen;
        if (!refused) {
            screen = QSize(g[0].toInt(), g[1].toInt());
            const QRect frame(g[4].toInt(), g[5].toInt(), g[2].toInt(), g[3].toInt());
            // The frame's place is looked at before the screen's size, so a picture with both
            // troubles is expected to be Damaged. For the screen of 65535 × 65535 the frame fits,
            // and its 4.29 thousand million pixels are compared with the default limit.
            if (!QRect(QPoint(), screen).contains(frame))
                expected = State::Damaged;
            else if (qint64(screen.width()) * screen.height() > Limits{}.pixels)
                expected = State::TooLarge;
        }
        const Verdict v = check(bytes, false);
        const QString what = stateName(v.info.state) + QStringLiteral(": ") + v.info.problem + QStringLiteral("; identify says ")
                             + QString::fromLocal8Bit(read.err.trimmed() + " " + geometry.out.trimmed());
        QVERIFY2(v.info.state == expected, qPrintable(what));
        QCOMPARE(v.info.format, format);
        if (!refused)
            QCOMPARE(v.info.size(), screen);
        QVERIFY(!v.info.problem.contains(QStringLiteral("Unknown error")));
        // Two spaces after the word would be the trace of a format name that was left empty.
        QVERIFY(!detailText(v.info).startsWith(QStringLiteral("Damaged  ")));
        const Rendered shown = render(bytes, false, QSize(32, 32));
        QCOMPARE(shown.verdict.info.state, v.info.state);
        if (expected == State::Fine) {
            QCOMPARE(shown.image.size(), screen.scaled(32, 32, Qt::KeepAspectRatio));
            // The picture's own colours, the right way up.
            const QImage full = render(bytes, false, QSize()).image;
            // A point near the top left, one in the lower half and the last pixel of all: a
            // picture upside down or with red and blue swapped would differ at these. The alpha
            // bits are set on both sides, as formats without alpha may leave them undefined.
            for (const QPoint at : {QPoint(2, 2), QPoint(40, 30), QPoint(63, 47)})
                if (!pixels.isNull())
                    QCOMPARE(full.pixel(at) | 0xff000000, pixels.pixel(at) | 0xff000000);
        }
    }

    // A verdict's account reads as a sentence whatever is known of the picture: never an empty
    // format name where the format is not known (a value too large to read), never Qt's
    // "Unknown error".
    void accountsReadAsSentences_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<Format>("format");
        for (const State state : {State::Damaged, State::TooLarge, State::TooSlow, State::Unverified, State::Fine})
            for (const Format format : {Format::Unknown, Format::Bmp})
                QTest::addRow("%s, %s", qPrintable(stateName(state)), format == Format::Unknown ? "format unknown" : "BMP")
                    << state << format;
    }
    void accountsReadAsSentences()
    {
        QFETCH(State, state);
        QFETCH(Format, format);
        // Filled by hand and not by a check, so each state can be joined with an unknown format,
        // which real bytes would seldom give.
        Info info;
        info.state = state;
        info.format = format;
        info.bytes = 1234;
        info.problem = QStringLiteral("why");
        const QString text = detailText(info);
        // A double space, or a space before a comma, is what a sentence shows when a part of it
        // was empty; the capital letter catches a missing first word.
        QVERIFY2(!text.isEmpty() && text.at(0).isUpper() && !text.contains(QStringLiteral("  ")) && !text.contains(QStringLiteral(" ,")),
                 qPrintable(text));
        QVERIFY2(!summaryText(info).startsWith(QLatin1Char(' ')) && !summaryText(info).startsWith(QLatin1Char(':')), qPrintable(summaryText(info)));
    }

    // A TIFF cut before its directory, which Qt's reader fails on with "Unknown error", says
    // why in words of its own.
    void readerErrorsAreWords()
    {
        QImage picture = scene(64, 48, 41);
        const QByteArray tiff = encode(picture, "TIFF");
        // Two thirds of the file keep the header, whose offset then points to a directory beyond
        // the end of the data.
        const Verdict v = check(tiff.left(tiff.size() * 2 / 3), false);
        QVERIFY2(v.info.state == State::Damaged, qPrintable(stateName(v.info.state)));
        QVERIFY2(!v.info.problem.contains(QStringLiteral("Unknown error")) && !v.info.problem.isEmpty(), qPrintable(v.info.problem));
    }

    // SVGs that would reach outside themselves, wait on a FIFO, take gigabytes or need a GUI
    // application to draw: each is read in a process of its own under strace, as orvane-check
    // reads it (a QCoreApplication, no display), and must open no file, end within its time and
    // memory, and never be called fine.
    void hostileSvgsStayInside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<State>("state");
        const QString fifo = scratch().filePath(QStringLiteral("waits.fifo"));
        const QString file = writeFile(QStringLiteral("outside.png"), solid(Qt::red, 50, 50, "PNG"));
        // mkfifo fails if the name exists, so a leftover is removed first. Nobody writes to this
        // FIFO, so opening it for reading would block: a reader that follows the reference hangs
        // and is noticed.
        QFile::remove(fifo);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // A stray quote in a description and in a comment, then the references.
        const QString stray = QStringLiteral("<desc>the patient's arm</desc><!-- \" ' -->");
        QTest::newRow("plain")
            << svg(QStringLiteral("<rect x=\"10\" y=\"10\" width=\"50\" height=\"30\" fill=\"teal\"/>")) << State::Unverified;
        QTest::newRow("text") << svg(QStringLiteral("<text x=\"10\" y=\"40\" font-size=\"20\">Left arm</text>")) << State::Unverified;
        // The same two targets written in three ways: a bare path, a file URL, and an attribute in
        // single quotes.
        QTest::newRow("images naming a FIFO and a file")
            << svg(stray + QStringLiteral("<image width=\"100\" height=\"100\" xlink:href=\"%1\"/>"
                                          "<image width=\"100\" height=\"100\" href=\"file://%2\"/>"
                                          "<image width=\"100\" height=\"100\" href='%2'/>")
                               .arg(fifo, file))
            << State::Unverified;
        QTest::newRow("CSS url() and @import")
            << svg(stray + QStringLiteral("<style>@import url(%1); rect { fill: url(file://%2) }</style><rect width=\"9\" height=\"9\"/>")
                               .arg(fifo, file))
            << State::Unverified;
        QTest::newRow("XInclude")
            << svg(QStringLiteral("<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"%1\" parse=\"text\"/>").arg(fifo))
            << State::Unverified;
        QTest::newRow("outside entity, declared and used")
            << (QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY outside SYSTEM \"%1\">]>\n"
                               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><desc>&outside;</desc></svg>\n")
                    .arg(fifo)
                    .toUtf8())
            << State::Damaged;
        // Each entity is sixteen of the one before: a is 16 characters, b 256, and f 16777216. The
        // text uses f eight times, so less than 1 KB of XML would grow to 134217728 characters.
        QTest::newRow("entities that grow without end")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                          "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><desc>&f;&f;&f;&f;&f;&f;&f;&f;</desc></svg>\n")
            << State::Damaged;
        QString images;
        // One such picture is 79 million pixels, some 317 MB at four bytes each, so drawing the
        // ten of them would decode over 3 GB from a small file. The verdict expected is that of an
        // SVG that was read and not drawn.
        const QByteArray huge = plainPng(8900, 8900).toBase64();
        for (int i = 0; i < 10; ++i)
            images += QStringLiteral("<image width=\"100\" height=\"100\" href=\"data:image/png;base64,%1\"/>").arg(QString::fromLatin1(huge));
        QTest::newRow("ten embedded PNGs of 8900 × 8900") << svg(images, 100, 100) << State::Unverified;
    }
    void hostileSvgsStayInside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(State, state);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is missing: scripts/install-deps.sh installs it");
        const QString path = writeFile(QStringLiteral("hostile.svg"), bytes);
        const QString log = scratch().filePath(QStringLiteral("strace.log"));
        // strace's own bound on the run: a decode that waits on the FIFO is killed, not waited for.
        // LeakSanitizer cannot run under ptrace: in a sanitizer build the helper goes without it.
        QByteArray asan = qgetenv("ASAN_OPTIONS");
        // Options already set in the environment are kept and the new one is added behind a colon,
        // the separator the sanitizers use.
        asan += asan.isEmpty() ? "detect_leaks=0" : ":detect_leaks=0";
        // The program run is this test's own binary in its --read-only mode. Writes are traced
        // next to file calls so that the helper's marks appear in the log, and -f follows its
        // threads too. The kill after 30 s comes before runTool's 60 s, so a hang fails this row
        // and does not end the whole run.
        const Tool t = runTool(QStringLiteral("env"), {QStringLiteral("ASAN_OPTIONS=") + QString::fromLocal8Bit(asan),
                                                       QStringLiteral("timeout"), QStringLiteral("-s"), QStringLiteral("KILL"), QStringLiteral("30"), strace,
                                                           QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                                                           QStringLiteral("trace=%file,write"), QStringLiteral("-o"), log,
                                                           QCoreApplication::applicationFilePath(), QStringLiteral("--read-only"), path});
        QVERIFY2(t.exitCode == 0, qPrintable(QStringLiteral("exit %1: %2").arg(t.exitCode).arg(QString::fromLocal8Bit(t.err))));
        // GIVEN the helper's "state elapsed-ms grown-kB" line
        const QList<QByteArray> said = t.out.trimmed().split(' ');
        QCOMPARE(said.size(), 3);
        // The helper prints -1 when its check and its view disagree, which equals no state
        // expected here and so fails this line.
        QCOMPARE(State(said[0].toInt()), state);
        // The helper's time covers a check and a render together and is taken under strace. Both
        // have to fit into the default use of 3.5 s, and the growth in the next line into 256 MB,
        // given in kB.
        QVERIFY2(said[1].toLongLong() < 2000 + 1500, said[1].constData());
        QVERIFY2(said[2].toLongLong() < 256 * 1024, said[2].constData());
        // THEN nothing is opened between the marks the helper writes around its decodes
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray trace = f.readAll();
        // strace logs the text passed to write, so the two marks can be found in it. Loading
        // libraries and reading the SVG itself come before the first mark and are not judged.
        const qsizetype from = trace.indexOf("decoding"), to = trace.indexOf("decoded");
        QVERIFY2(from > 0 && to > from, trace.right(2000).constData());
        const QByteArray during = trace.mid(from, to - from);
        // Part of a name is enough to match: "open" also finds openat, and "stat(" finds lstat and
        // newfstatat. A reference that was merely looked at, not read, fails the test as well.
        for (const QByteArray &line : during.split('\n'))
            QVERIFY2(!line.contains("open") && !line.contains("stat(") && !line.contains("access("), line.constData());
    }

    // The pixels shown are the picture's, whichever decoder made them.
    void showsThePicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("bounds");
        QTest::addColumn<QSize>("expected");
        const QColor c(200, 30, 30);
        QImage image(900, 600, QImage::Format_RGB32);
        // One colour throughout means that scaling and chroma subsampling cannot change it, so a
        // single expected colour holds at every point and for every decoder.
        image.fill(c);
        // The width decides: 127 / 900 × 600 is 84.67, cut down to 84. An empty size in the rows
        // below asks for the picture at its own size.
        QTest::newRow("JPEG") << cjpeg(image, {}) << QSize(127, 118) << QSize(127, 84);
        QTest::newRow("progressive JPEG") << cjpeg(image, {QStringLiteral("-progressive")}) << QSize(300, 300) << QSize(300, 200);
        QTest::newRow("arithmetic JPEG") << cjpeg(image, {QStringLiteral("-arithmetic")}) << QSize(127, 118) << QSize(127, 84);
        QTest::newRow("grey JPEG") << cjpeg(image, {QStringLiteral("-grayscale")}) << QSize(127, 118)
                                   << QSize(127, 84);
        QTest::newRow("PNG") << encode(image, "PNG") << QSize(127, 118) << QSize(127, 84);
        QTest::newRow("PNG at full size") << encode(image, "PNG") << QSize() << QSize(900, 600);
        QTest::newRow("interlaced PNG") << interlacedPng(image) << QSize(127, 118) << QSize(127, 84);
        QTest::newRow("interlaced PNG at full size") << interlacedPng(image) << QSize() << QSize(900, 600);
        QTest::newRow("palette PNG") << encode(image.convertToFormat(QImage::Format_Indexed8), "PNG") << QSize(127, 118)
                                     << QSize(127, 84);
    }
    void showsThePicture()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, bounds);
        QFETCH(QSize, expected);
        const Rendered r = render(bytes, false, bounds);
        QCOMPARE(r.verdict.info.state, State::Fine);
        QCOMPARE(r.image.size(), expected);
        // The length in a frame header is 8 + 3 for each component, so 0x000B means one component.
        // Only the grey JPEG is meant to match, and its expected colour is worked out below from
        // the colour the picture had.
        const bool grey = bytes.contains(QByteArray("\xFF\xC0\x00\x0B", 4)); // a frame of one component
        for (const QPoint p : {QPoint(0, 0), QPoint(expected.width() / 2, expected.height() / 2),
                               QPoint(expected.width() - 1, expected.height() - 1)}) {
            const QColor got = r.image.pixelColor(p);
            // The luminance JPEG keeps of this red: 59.8 + 17.61 + 3.42 = 80.83, rounded to 81.
            const int y = qRound(0.299 * 200 + 0.587 * 30 + 0.114 * 30);
            const QColor want = grey ? QColor(y, y, y) : QColor(200, 30, 30);
            // JPEG loses a little in colour conversion and quantisation, so the channels may be
            // off by up to 11. The two corners would show rows or columns that were never filled
            // in.
            QVERIFY2(qAbs(got.red() - want.red()) < 12 && qAbs(got.green() - want.green()) < 12 && qAbs(got.blue() - want.blue()) < 12,
                     qPrintable(got.name()));
        }
    }

    // A JPEG turned by its Exif orientation is shown upright.
    void exifOrientationIsApplied()
    {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter(&image).fillRect(0, 0, 50, 100, Qt::black); // black on the left
        QByteArray jpeg = cjpeg(image, {});
        // An Exif segment with orientation 6: shown turned 90° clockwise.
        QByteArray tiff("MM\0*", 4);
        // A big-endian TIFF header whose directory starts at byte 8, with one entry: tag 0x0112,
        // type 3 (a 16-bit value), count 1. The value 6 stands in the first two of its four bytes,
        // as big-endian order requires, and a zero offset says that no directory follows.
        tiff += be32(8) + QByteArray("\0\x01", 2) + QByteArray("\x01\x12\0\x03", 4) + be32(1) + QByteArray("\0\x06\0\0", 4) + be32(0);
        const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
        QByteArray segment("\xFF\xE1", 2);
        // The segment's length counts its own two bytes but not the marker: 6 + 26 + 2 = 34,
        // stored high byte first.
        segment += char((payload.size() + 2) >> 8);
        segment += char((payload.size() + 2) & 0xff);
        // Directly behind the two-byte start marker, ahead of the segments the encoder wrote.
        jpeg.insert(2, segment + payload);
        const Rendered r = render(jpeg, false, QSize());
        QCOMPARE(r.verdict.info.state, State::Fine);
        QCOMPARE(r.image.size(), QSize(100, 200));
        // Turned clockwise, the left edge becomes the top, so the band of 50 columns fills rows 0
        // to 49 of 200. Row 10 lies well inside it and row 190 far outside. A turn the other way
        // would put the band at the bottom.
        QVERIFY(qGray(r.image.pixel(50, 10)) < 60);   // the black band is now on top
        QVERIFY(qGray(r.image.pixel(50, 190)) > 200);
    }

    void cleanupTestCase()
    {
        qInfo("independent decoders call %d of %d pictures damaged; the check agrees on %d of %d", g_tally.damaged, g_tally.cases,
              g_tally.agreed, g_tally.cases);
    }
};

// With --read-only FILE: checks and renders the file's bytes in a QCoreApplication, as
// orvane-check does, between two marks written to standard error for strace, and prints the
// verdict's state, the milliseconds and the kilobytes of resident memory the decodes added.
int main(int argc, char **argv)
{
    // Taken before any application object exists, since this mode needs the plain QCoreApplication
    // and the tests a QGuiApplication, and a process may have one at a time.
    if (argc == 3 && qstrcmp(argv[1], "--read-only") == 0) {
        QCoreApplication app(argc, argv);
        QFile f(QString::fromLocal8Bit(argv[2]));
        if (!f.open(QIODevice::ReadOnly))
            return 2;
        const QByteArray bytes = f.readAll();
        f.close();
        // The readers' lists are made once, before the marks.
        (void)check(QByteArray("GIF89a"), false);
        // The process's peak from the kernel: reading /proc would be a file opened.
        auto peakKb = [] {
            // Linux gives ru_maxrss in kilobytes, as the highest level since the process began. It
            // cannot fall, so the growth is 0 for a decode that stays below an earlier peak.
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            return qint64(u.ru_maxrss);
        };
        // Read after the warming check and the reading of the file, so neither is counted as
        // growth of the decodes.
        const qint64 before = peakKb();
        const auto start = std::chrono::steady_clock::now();
        (void)!::write(2, "decoding\n", 9);
        // Both ways of using the bytes run between the marks, so the trace, the time and the
        // memory cover the check and the view together.
        const Verdict v = check(bytes, false);
        const Rendered r = render(bytes, false, QSize(300, 300));
        (void)!::write(2, "decoded\n", 8);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const qint64 grown = (peakKb() - before) * 1024;
        // This line is the whole interface to hostileSvgsStayInside, which splits it at the spaces
        // and expects three numbers. The first is the state as an integer, or -1 if the two
        // verdicts differ.
        std::printf("%d %lld %lld\n", r.verdict.info.state == v.info.state ? int(v.info.state) : -1, qlonglong(took),
                    qlonglong(grown / 1024));
        return 0;
    }
    // The ordinary test run. The application object is made first and so outlives the test object,
    // whose data functions paint images.
    QGuiApplication app(argc, argv);
    TestVerify test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_verify.moc"
