// The verdicts' rules in memory, without a server: how a list's rows are counted for
// orvane-check's summary line, the order in which the window ranks verdicts, worst first, and a
// TIFF whose strips run past its end although its directory is whole.
#include <algorithm>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "check/Checker.h"
#include "check/Summary.h"
#include "models/PictureDataSource.h"
#include "pictures/PictureInfo.h"
#include "pictures/Report.h"
#include "pictures/Verify.h"
#include "tests/support/IndependentDecoders.h"
#include "tests/support/MemoryRows.h"
#include "tests/support/SamplePictures.h"

using pictures::State;
using testing::memoryField;
using testing::MemoryRows;

namespace {

void le16(QByteArray &out, quint16 v)
{
    out += char(v & 0xff);
    out += char(v >> 8);
}

void le32(QByteArray &out, quint32 v)
{
    le16(out, quint16(v & 0xffff));
    le16(out, quint16(v >> 16));
}

// An 8-bit grey baseline TIFF of 64 × 48 pixels in strips of 8 rows, little-endian. Its
// directory (with the strips' offsets and lengths after it) comes before the strips or after
// them; `cut` bytes of the strips' data are missing, the directory's offsets as they were, so
// that the last strips run past the end of the bytes.
QByteArray tiffWithStrips(bool directoryFirst, int cut)
{
    constexpr int width = 64, height = 48, rowsPerStrip = 8, strips = height / rowsPerStrip;
    constexpr int stripBytes = width * rowsPerStrip;
    QByteArray data;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data += char((x * 3 + y * 5) & 0xff);
    struct Entry
    {
        quint16 tag, type;
        quint32 count, value;
    };
    constexpr int entries = 9, directoryBytes = 2 + 12 * entries + 4, arrayBytes = 8 * strips;
    const int directoryAt = directoryFirst ? 8 : 8 + int(data.size()) - cut + arrayBytes;
    const int arraysAt = directoryFirst ? 8 + directoryBytes : 8 + int(data.size()) - cut;
    const int dataAt = directoryFirst ? arraysAt + arrayBytes : 8;
    const Entry directory[entries] = {{256, 3, 1, width},      {257, 3, 1, height},       {258, 3, 1, 8},
                                      {259, 3, 1, 1},          {262, 3, 1, 1},            {273, 4, strips, quint32(arraysAt)},
                                      {277, 3, 1, 1},          {278, 3, 1, rowsPerStrip}, {279, 4, strips, quint32(arraysAt + 4 * strips)}};
    QByteArray dir;
    le16(dir, entries);
    for (const Entry &e : directory) {
        le16(dir, e.tag);
        le16(dir, e.type);
        le32(dir, e.count);
        if (e.type == 3) {
            le16(dir, quint16(e.value));
            le16(dir, 0);
        } else {
            le32(dir, e.value);
        }
    }
    le32(dir, 0);
    QByteArray arrays;
    for (int i = 0; i < strips; ++i)
        le32(arrays, quint32(dataAt + i * stripBytes));
    for (int i = 0; i < strips; ++i)
        le32(arrays, stripBytes);
    QByteArray out("II*\0", 4);
    le32(out, quint32(directoryAt));
    if (directoryFirst)
        return (out + dir + arrays + data).left(8 + directoryBytes + arrayBytes + data.size() - cut);
    return out + data.left(data.size() - cut) + arrays + dir;
}

// A list of one column of pictures and the stored width and height.
std::shared_ptr<RowSet> pictureRows(const QList<std::pair<QByteArray, QByteArray>> &picturesAndWidths)
{
    std::vector<std::vector<QByteArray>> rows;
    int n = 0;
    for (const auto &[picture, width] : picturesAndWidths)
        rows.push_back({QByteArray::number(++n).rightJustified(9, '0'), picture, width, QByteArrayLiteral("30")});
    return std::make_shared<MemoryRows>(QList<TField>{memoryField("hn", TFieldKind::Text, SQL_VARCHAR),
                                                      memoryField("image", TFieldKind::Binary, SQL_LONGVARBINARY),
                                                      memoryField("width", TFieldKind::Integer, SQL_INTEGER),
                                                      memoryField("height", TFieldKind::Integer, SQL_INTEGER)},
                                        std::move(rows));
}

} // namespace

class TestVerdicts : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;

private slots:
    // Each count in its place: every verdict comes a different number of times, so that two
    // counts swapped, or one left out, change the line.
    void summaryCounts_data()
    {
        QTest::addColumn<QList<int>>("times"); // of each kind of row, in the order of `states` below
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("problems");
        QTest::newRow("nothing") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
                                 << "patient: 0 rows: 0 fine, 0 NULL, 0 empty, 0 not a picture, 0 damaged, 0 too large to check, "
                                    "0 too slow to check, 0 stored size differs"
                                 << qint64(0);
        QTest::newRow("each a different number of times")
            << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}
            << "patient: 55 rows: 1 fine, 3 NULL, 4 empty, 5 not a picture, 16 damaged (10 of them with bytes after the "
               "picture's end), 7 too large to check, 8 too slow to check, 9 format not checked, 2 stored size differs"
            << qint64(54);
        QTest::newRow("a stored size that differs is no fine picture")
            << QList<int>{3, 2, 0, 0, 0, 0, 0, 0, 0, 0}
            << "patient: 5 rows: 3 fine, 0 NULL, 0 empty, 0 not a picture, 0 damaged, 0 too large to check, 0 too slow to check, "
               "2 stored size differs"
            << qint64(2);
    }
    void summaryCounts()
    {
        QFETCH(QList<int>, times);
        QFETCH(QString, text);
        QFETCH(qint64, problems);
        // fine, size differs, NULL, empty, not a picture, damaged, too large, too slow, SVG, damaged with bytes after its end
        const State states[] = {State::Fine,    State::Fine,     State::Null,    State::Empty,      State::NotPicture,
                                State::Damaged, State::TooLarge, State::TooSlow, State::Unverified, State::Damaged};
        ListCounts counts;
        counts.list = QStringLiteral("patient");
        // Interleaved, as a list's rows come.
        for (int round = 0; round < 10; ++round)
            for (int kind = 0; kind < 10; ++kind)
                if (round < times[kind]) {
                    pictures::ReportRow row;
                    row.info.state = states[kind];
                    if (kind == 1)
                        row.sizeProblem = pictures::sizeMismatchText(99, 30, 40, 30);
                    if (kind == 9)
                        row.info.trailing = 20;
                    counts.add(row);
                }
        QCOMPARE(Checker::summaryLine(counts), text);
        QCOMPARE(counts.problems(), problems);
    }

    // Worst first: damaged, too large or too slow to check, not a picture, stored size differs,
    // empty, NULL, fine; rows of one rank in the list's order.
    void verdictOrder()
    {
        // GIVEN a list with one row of each verdict, in no order
        const QByteArray png = samples::encode(samples::scene(40, 30, 3), "PNG");
        PictureDataSource ds;
        QSignalSpy finished(&ds, &PictureDataSource::checkFinished);
        ds.setDataSet(pictureRows({{png, "40"},
                                   {QByteArray(), "40"},
                                   {png, "40"}, // too slow, below
                                   {QByteArray(""), "40"},
                                   {png.left(png.size() / 2), "40"},
                                   {png, "99"},
                                   {samples::randomBytes(300, 5), "40"},
                                   {png, "40"}, // too large, below
                                   {png, "40"}}));
        QVERIFY(finished.wait(60000));
        ds.reportDecoded(2, State::TooSlow, QStringLiteral("over the time bound"));
        ds.reportDecoded(7, State::TooLarge, QStringLiteral("over the memory bound"));
        // WHEN the rows are put in the order of their ranks
        QList<int> rows;
        for (int r = 0; r < ds.rowCount(); ++r)
            rows << r;
        std::stable_sort(rows.begin(), rows.end(), [&ds](int a, int b) { return ds.verdictRank(a) < ds.verdictRank(b); });
        QStringList verdicts;
        for (int r : rows)
            verdicts << QStringLiteral("%1 (row %2)").arg(pictures::verdictName(ds.reportRow(r))).arg(r);
        // THEN
        QCOMPARE(verdicts, QStringList({"damaged (row 4)", "too slow to check (row 2)", "too large to check (row 7)",
                                        "not a picture (row 6)", "stored size differs (row 5)", "empty (row 3)", "NULL (row 1)",
                                        "fine (row 0)", "fine (row 8)"}));
    }

    // The directory is whole and says where the strips are, but the bytes end before the last
    // strips do: a picture cut short, whether the strips come after the directory or before it.
    void tiffStripsPastTheEnd_data()
    {
        QTest::addColumn<bool>("directoryFirst");
        QTest::addColumn<int>("cut");
        QTest::newRow("directory first, whole") << true << 0;
        QTest::newRow("directory first, one byte of the strips missing") << true << 1;
        QTest::newRow("directory first, strips cut in the middle") << true << 1000;
        QTest::newRow("strips first, whole") << false << 0;
        QTest::newRow("strips first, cut before the directory") << false << 1000;
    }
    void tiffStripsPastTheEnd()
    {
        QFETCH(bool, directoryFirst);
        QFETCH(int, cut);
        const QByteArray tiff = tiffWithStrips(directoryFirst, cut);
        const bool damaged = independent::damaged(tiff, m_tmp.path(), QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        // The independent reader's verdict is the one the bytes were built for.
        QCOMPARE(damaged, cut > 0);
        const State expected = damaged ? State::Damaged : State::Fine;
        const pictures::Info header = pictures::inspect(tiff, false);
        QCOMPARE(header.format, pictures::Format::Tiff);
        QCOMPARE(header.state, expected);
        QCOMPARE(pictures::check(tiff, false).info.state, expected);
        if (!damaged)
            QCOMPARE(header.size(), QSize(64, 48));
    }
};

QTEST_MAIN(TestVerdicts)
#include "tst_verdicts.moc"
