// What a stored value is, from its bytes alone: every state from a table of byte strings, the
// size decoded for a small view, and no crash or runaway work on cut, mutated or lying bytes.
#include <QTest>

#include "pictures/PictureInfo.h"
#include "tests/support/SamplePictures.h"

using namespace pictures;
using namespace samples;

// Lets the data table below carry a State: addColumn<State>() and QFETCH move values through
// QVariant, which takes a type of one's own only once it is declared. It must stand before the
// first template that uses it, and outside any namespace.
Q_DECLARE_METATYPE(pictures::State)

namespace {

// Garbage in the middle of the scan: the reader goes on, filling in what it cannot read.
QByteArray jpegWithBadScan(const QByteArray &jpeg)
{
    // Works on a copy and overwrites without changing the length, so everything ahead of the scan
    // stays sound and only compressed data suffers. The place is a third of the way from the scan
    // marker to the end: marker at 600 in 9600 bytes gives 600 + 9000 / 3 = 3600. The bytes must
    // hold a scan marker, as indexOf() would give -1 otherwise.
    QByteArray bad = jpeg;
    const qsizetype scan = bad.indexOf("\xFF\xDA");
    const QByteArray junk = randomBytes(64, 11);
    bad.replace(scan + (bad.size() - scan) / 3, junk.size(), junk);
    return bad;
}

// Works out the expected figure apart from sizeText(), rounded to the nearest: 1536 bytes give 2
// KB. It fits sizes from 1024 bytes to just under a megabyte; outside that range sizeText() writes
// other units.
QString kb(qsizetype bytes)
{
    return QStringLiteral("%1 KB").arg(qRound(bytes / 1024.0));
}

} // namespace

// The data table gives each byte string two expected states, one for inspect() and one for
// decode(), since some damage shows only when the pixels are read. The fuzzing case then holds the
// two functions to the same agreement on bytes nobody chose by hand.
class TestPictureInfo : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this once ahead of all cases, so the readers are set up before the first
    // inspect() or decode().
    void initTestCase() { pictures::setUpReaders(); }
    void states_data()
    {
        // The column names and types must match the QFETCH lines in states(). An empty text means
        // that the summary is not compared, and the size counts only where the header is Fine.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<State>("header");  // what inspect() says
        QTest::addColumn<State>("decoded"); // what decoding says
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");

        const QImage picture = scene(320, 200);
        const QByteArray jpeg = encode(picture, "JPEG");
        const QByteArray thumb = solid(Qt::blue, 32, 20, "JPEG");
        const QByteArray exif = exifJpeg(jpeg, thumb);
        const QByteArray png = encode(picture, "PNG");
        const QByteArray gif = encode(picture, "GIF");
        const QByteArray bmp = encode(picture, "BMP");
        const QByteArray tiff = encode(picture, "TIFF");
        const QByteArray webp = encode(picture, "WEBP");
        const QByteArray text("Patient photo to follow\n");
        const QSize s(320, 200);
        // For stored values that are not NULL: isNull is always false here, so the NULL row below
        // is added by hand. Rows that are not Fine leave the size out and get an invalid QSize,
        // which states() does not look at.
        auto row = [](const char *name, const QByteArray &b, State h, State d, const QString &t, QSize size = {}) {
            QTest::newRow(name) << b << false << h << d << t << size;
        };
        QTest::newRow("NULL") << QByteArray() << true << State::Null << State::Null << "No picture" << QSize();
        // An empty QByteArray that is not a null one: zero bytes were stored, which is another
        // state than NULL.
        row("zero bytes", QByteArray(""), State::Empty, State::Empty, "Empty picture");
        row("text file", text, State::NotPicture, State::NotPicture, "Not a picture: 24 bytes");
        row("random bytes", randomBytes(5000, 7), State::NotPicture, State::NotPicture, "Not a picture: 5000 bytes");
        // Two letters are enough to look like a BMP signature, so the signature alone must not
        // decide.
        row("text that begins BM", QByteArray("BMW service record, 2024"), State::NotPicture, State::NotPicture,
            "Not a picture: 24 bytes");
        row("JPEG JFIF", jpeg, State::Fine, State::Fine, "JPEG 320 × 200, " + kb(jpeg.size()), s);
        row("JPEG Exif", exif, State::Fine, State::Fine, "JPEG 320 × 200, " + kb(exif.size()), s);
        row("JPEG progressive", progressiveJpeg(picture, -1), State::Fine, State::Fine, QString(), s);
        row("JPEG with bytes after its end", jpeg + QByteArray(700, '\0'), State::Fine, State::Damaged, QString(), s);
        row("JPEG with corrupt scan data", jpegWithBadScan(jpeg), State::Fine, State::Damaged, QString(), s);
        row("JPEG cut short", jpeg.left(jpeg.size() * 2 / 3), State::Damaged, State::Damaged, "Damaged picture");
        // The first scan marker found belongs to the thumbnail, which an Exif block carries ahead
        // of the main picture. The cut bytes therefore hold a whole small JPEG, and its end must
        // not be taken for the end of the picture.
        row("Exif JPEG cut after its thumbnail", exif.left(exif.indexOf("\xFF\xDA") + 600), State::Damaged,
            State::Damaged, "Damaged picture");
        row("JPEG header only", jpeg.left(120), State::Damaged, State::Damaged, "Damaged picture");
        // The bytes are those of a 16 × 16 picture. At four bytes a pixel the claimed size would
        // need about 17 GB, so it has to be turned down from the header, before memory is asked
        // for.
        row("JPEG claiming 65500 × 65500", jpegClaiming(solid(Qt::red, 16, 16, "JPEG"), 65500, 65500),
            State::Damaged, State::Damaged, "Damaged picture");
        row("PNG", png, State::Fine, State::Fine, "PNG 320 × 200, " + kb(png.size()), s);
        row("PNG cut short", png.left(png.size() / 2), State::Damaged, State::Damaged, "Damaged picture");
        row("PNG signature only", png.left(8), State::Damaged, State::Damaged, "Damaged picture");
        row("PNG claiming 100000 × 100000", pngClaiming(100000, 100000), State::Damaged, State::Damaged,
            "Damaged picture");
        // The header is sound; only decoding finds that the pixels are not.
        row("PNG with corrupt data", pngWithBadData(png), State::Fine, State::Damaged, QString(), s);
        row("GIF", gif, State::Fine, State::Fine, "GIF 320 × 200, " + kb(gif.size()), s);
        // Just the last 40 bytes are gone: the size in the header is still right, and inspect()
        // has to notice the loss without decoding.
        row("GIF cut short", gif.left(gif.size() - 40), State::Damaged, State::Damaged, "Damaged picture");
        row("BMP", bmp, State::Fine, State::Fine, "BMP 320 × 200, " + kb(bmp.size()), s);
        row("BMP cut short", bmp.left(bmp.size() - 1000), State::Damaged, State::Damaged, "Damaged picture");
        row("TIFF", tiff, State::Fine, State::Fine, "TIFF 320 × 200, " + kb(tiff.size()), s);
        row("TIFF cut short", tiff.left(tiff.size() / 2), State::Damaged, State::Damaged, "Damaged picture");
        row("WEBP", webp, State::Fine, State::Fine, "WEBP 320 × 200, " + kb(webp.size()), s);
        row("WEBP cut short", webp.left(webp.size() / 2), State::Damaged, State::Damaged, "Damaged picture");
    }
    void states()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, isNull);
        QFETCH(State, header);
        QFETCH(State, decoded);
        QFETCH(QString, text);
        QFETCH(QSize, size);

        // The cheap look comes first and is judged by itself; the decode further down may still
        // find a Fine header Damaged.
        const Info info = inspect(bytes, isNull);
        QCOMPARE(info.state, header);
        if (!text.isEmpty())
            QCOMPARE(summaryText(info), text);
        if (header == State::Fine)
            QCOMPARE(info.size(), size);
        if (header == State::Damaged || header == State::NotPicture)
            QVERIFY2(!info.problem.isEmpty(), "the tool tip must say why");

        const Decoded d = decode(bytes, isNull, QSize(127, 118));
        QCOMPARE(d.info.state, decoded);
        // An image comes back exactly when the state is Fine, so a half decoded picture is never
        // handed out.
        QCOMPARE(d.image.isNull(), decoded != State::Fine);
        if (decoded == State::Damaged)
            QVERIFY(!d.info.problem.isEmpty());
    }

    void decodesAtTheSizeShown_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("bounds");
        QTest::addColumn<QSize>("expected");
        // The narrower ratio decides: 127 / 2000 is less than 118 / 1500, so the width becomes 127
        // and the height 1500 × 127 / 2000 = 95.25, cut to 95.
        QTest::newRow("large JPEG for the small view") << solid(QColor(200, 30, 30), 2000, 1500, "JPEG") << QSize(127, 118)
                                                       << QSize(127, 95);
        // Here the height decides: 300 × 118 / 1200 = 29.5, and the expected width is 29, not 30.
        QTest::newRow("tall PNG for the small view") << solid(QColor(200, 30, 30), 300, 1200, "PNG") << QSize(127, 118)
                                                     << QSize(29, 118);
        // Bounds shrink a picture but never enlarge it.
        QTest::newRow("small picture kept at its size") << solid(QColor(200, 30, 30), 50, 40, "PNG") << QSize(127, 118)
                                                        << QSize(50, 40);
        QTest::newRow("full size when no bounds") << solid(QColor(200, 30, 30), 2000, 1500, "JPEG") << QSize()
                                                  << QSize(2000, 1500);
    }
    void decodesAtTheSizeShown()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, bounds);
        QFETCH(QSize, expected);
        const Decoded d = decode(bytes, false, bounds);
        QCOMPARE(d.info.state, State::Fine);
        QCOMPARE(d.image.size(), expected);
        // One plain colour fills the picture, so the middle pixel tells whether scaling kept it.
        // The tolerance of 12 per channel allows for JPEG's losses.
        const QColor c = d.image.pixelColor(expected.width() / 2, expected.height() / 2);
        QVERIFY2(qAbs(c.red() - 200) < 12 && qAbs(c.green() - 30) < 12 && qAbs(c.blue() - 30) < 12,
                 qPrintable(c.name()));
    }

    // Every prefix and thousands of mutations of a good picture in each format, and random
    // bytes behind each magic number: inspecting and decoding end, and agree with each other.
    void neverCrashesOnBadBytes()
    {
        const QImage picture = scene(96, 64, 3);
        QList<QByteArray> goods;
        for (const char *format : {"JPEG", "PNG", "GIF", "BMP", "TIFF", "WEBP"})
            goods << encode(picture, format);
        // goods[0] is the JPEG, because that format stands first in the list above; keep it there.
        goods << exifJpeg(goods[0], solid(Qt::blue, 8, 8, "JPEG")) << progressiveJpeg(picture, -1);
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator random(42);
        auto check = [](const QByteArray &bytes) {
            const Info info = inspect(bytes, false);
            const Decoded d = decode(bytes, false, QSize(127, 118));
            // The agreement goes one way: what decodes as Fine must have passed inspect(), while a
            // Fine header may still fail to decode.
            if (d.info.state == State::Fine) {
                QVERIFY(info.state == State::Fine);
                QVERIFY(!d.image.isNull());
                QVERIFY(d.image.width() <= 127 && d.image.height() <= 118);
            } else {
                QVERIFY(d.image.isNull());
            }
        };
        for (const QByteArray &good : goods) {
            // Steps of a 97th of the length: a picture of 9700 bytes is cut to 0, 100, 200 and so
            // on. qMax() keeps the step at 1 for fewer than 97 bytes, where it would be 0 and the
            // loop would not end.
            for (qsizetype n = 0; n < good.size(); n += qMax<qsizetype>(1, good.size() / 97)) {
                check(good.left(n));
                // A QVERIFY that fails inside the lambda returns from the lambda alone, so the
                // loop has to ask and stop by itself.
                if (QTest::currentTestFailed())
                    return;
                if (n > 0 && n < good.size())
                    QVERIFY2(inspect(good.left(n), false).state != State::Fine,
                             qPrintable(QStringLiteral("a picture cut to %1 of %2 bytes passed as fine").arg(n).arg(good.size())));
            }
            for (int i = 0; i < 300; ++i) {
                QByteArray bad = good;
                // One to eight bytes are replaced. A byte may be hit twice or get the value it
                // had, so the result can still be a good picture; that is why no state is
                // demanded, only agreement.
                for (int k = 0, flips = 1 + int(random.bounded(8)); k < flips; ++k)
                    bad[random.bounded(int(bad.size()))] = char(random.bounded(256));
                check(bad);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        for (const QByteArray &magic : {QByteArray("\xFF\xD8\xFF"), QByteArray("\x89PNG\r\n\x1A\n"), QByteArray("GIF89a"),
                                        QByteArray("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"), QByteArray("II*\0", 4),
                                        QByteArray("MM\0*", 4), QByteArray("RIFF\0\1\0\0WEBPVP8 ", 16)}) {
            for (int i = 0; i < 200; ++i) {
                check(magic + randomBytes(int(random.bounded(4000)), random.generate()));
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    void formatsAndSuffixes()
    {
        QCOMPARE(fileSuffix(inspect(solid(Qt::red, 8, 8, "JPEG"), false).format), QStringLiteral("jpg"));
        QCOMPARE(fileSuffix(inspect(solid(Qt::red, 8, 8, "TIFF"), false).format), QStringLiteral("tif"));
        QCOMPARE(fileSuffix(Format::Unknown), QStringLiteral("bin"));
        QCOMPARE(sizeText(999), QStringLiteral("999 bytes"));
        QCOMPARE(sizeText(34 * 1024 + 100), QStringLiteral("34 KB"));
        // 300 KB is 0.29 of a megabyte, so 5.29 is written as 5.3.
        QCOMPARE(sizeText(5 * 1024 * 1024 + 300 * 1024), QStringLiteral("5.3 MB"));
    }

    // Every size the program writes: whole bytes and kilobytes, the larger units to a tenth,
    // each unit from 1024 of the one below, rounded to the nearest.
    void sizesAtTheUnitsEdges_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0 bytes";
        QTest::newRow("last byte count") << qint64(1023) << "1023 bytes";
        QTest::newRow("first kilobyte") << qint64(1024) << "1 KB";
        // 1536 / 1024 is exactly 1.5 and goes up; one byte less, in the next row, goes down.
        QTest::newRow("half a kilobyte up") << qint64(1024 + 512) << "2 KB";
        QTest::newRow("just under half a kilobyte up") << qint64(1024 + 511) << "1 KB";
        // The unit is chosen from the byte count before rounding, so this stays in KB although it
        // rounds to 1024. The last megabyte count does the same.
        QTest::newRow("last kilobyte count") << qint64(1024 * 1024 - 1) << "1024 KB";
        QTest::newRow("first megabyte") << qint64(1024 * 1024) << "1.0 MB";
        QTest::newRow("last megabyte count") << qint64(1024LL * 1024 * 1024 - 1) << "1024.0 MB";
        QTest::newRow("gigabytes") << qint64(1536LL * 1024 * 1024) << "1.5 GB";
        QTest::newRow("the largest LONGBLOB") << qint64(4LL * 1024 * 1024 * 1024 - 1) << "4.0 GB";
    }
    void sizesAtTheUnitsEdges()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(sizeText(bytes), text);
    }
};

QTEST_MAIN(TestPictureInfo)
#include "tst_pictureinfo.moc"
