// The verdicts' rules in memory, without a server: how a list's rows are counted for
// orvane-check's summary line and by the window's verdict store, the order in which the window ranks verdicts, worst first, and a
// TIFF whose strips run past its end although its directory is whole.
#include <algorithm>
#include <random>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "check/Checker.h"
#include "check/Summary.h"
#include "models/PictureDataSource.h"
#include "pictures/PictureInfo.h"
#include "pictures/Report.h"
#include "pictures/VerdictStore.h"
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

    // The window's counts and the report's rows come from one store: whatever the order the
    // verdicts come in, and whichever of them a later decode replaces, each row is counted once,
    // under the verdict its report row shows.
    void storeCountsAsTheReport_data()
    {
        QTest::addColumn<int>("order"); // 0 the list's, 1 backwards, else a shuffle's seed
        QTest::addColumn<bool>("replaced");
        QTest::newRow("in the list's order") << 0 << false;
        QTest::newRow("backwards") << 1 << false;
        QTest::newRow("shuffled") << 7 << false;
        QTest::newRow("in order, some replaced") << 0 << true;
        QTest::newRow("shuffled, some replaced") << 11 << true;
    }
    void storeCountsAsTheReport()
    {
        QFETCH(int, order);
        QFETCH(bool, replaced);
        using pictures::VerdictKind;
        const QByteArray png = samples::encode(samples::scene(40, 30, 3), "PNG");
        struct Row
        {
            State state;
            qint64 trailing;
            std::optional<qlonglong> storedWidth, storedHeight = 30;
        };
        // GIVEN a list with every verdict, fine pictures whose stored width or height is not
        // their own among them, and some whose stored width or height is NULL
        const Row kinds[] = {{State::Fine, 0, 40},        {State::Fine, 0, 99},       {State::Null, 0, 40},
                             {State::Empty, 0, 40},       {State::NotPicture, 0, 40}, {State::Damaged, 0, 40},
                             {State::Damaged, 20, 40},    {State::TooLarge, 0, 40},   {State::TooSlow, 0, 40},
                             {State::Unverified, 0, 40},  {State::Fine, 0, std::nullopt}, {State::Fine, 0, 40, 99},
                             {State::Fine, 0, 99, std::nullopt}};
        const int rowCount = 60, unchecked = 5; // the last rows get no verdict
        std::vector<Row> rows;
        for (int r = 0; r < rowCount; ++r)
            rows.push_back(kinds[(r * 7) % std::size(kinds)]);
        pictures::VerdictStore store;
        pictures::VerdictStore::Rows reading;
        reading.count = rowCount;
        reading.picture = [&png](int) { return pictures::VerdictStore::Picture{png, false}; };
        reading.storedSize = [&rows](int r) {
            return pictures::VerdictStore::StoredSize{rows[size_t(r)].storedWidth, rows[size_t(r)].storedHeight};
        };
        store.reset(reading);
        auto verdict = [](const Row &row) {
            pictures::Info i;
            i.state = row.state;
            i.format = pictures::Format::Png;
            i.width = 40;
            i.height = 30;
            i.trailing = row.trailing;
            if (row.state != State::Fine)
                i.problem = QStringLiteral("a reason");
            return i;
        };

        // WHEN the verdicts come in that order, and a later decode replaces some
        std::vector<int> feed;
        for (int r = 0; r < rowCount - unchecked; ++r)
            feed.push_back(r);
        if (order == 1)
            std::reverse(feed.begin(), feed.end());
        else if (order > 1)
            std::shuffle(feed.begin(), feed.end(), std::mt19937(unsigned(order)));
        for (int r : feed)
            store.setVerdict(r, verdict(rows[size_t(r)]));
        if (replaced) {
            // A fine picture found damaged, one with bytes after its end found fine, one too slow found damaged.
            for (int r : feed) {
                Row &row = rows[size_t(r)];
                if (r % 3 != 0)
                    continue;
                if (row.state == State::Fine)
                    row = {State::Damaged, 0, row.storedWidth, row.storedHeight};
                else if (row.state == State::Damaged && row.trailing > 0)
                    row = {State::Fine, 0, row.storedWidth, row.storedHeight};
                else if (row.state == State::TooSlow)
                    row = {State::Damaged, 20, row.storedWidth, row.storedHeight};
                else
                    continue;
                store.setVerdict(r, verdict(row));
            }
        }

        // THEN the store's counts are the report rows' counts and the list's own
        ListCounts fromReport, expected;
        fromReport.list = expected.list = QStringLiteral("patient");
        ListCounts fromStore = expected;
        fromStore.verdicts = store.counts();
        for (int r = 0; r < rowCount - unchecked; ++r) {
            fromReport.add(store.reportRow(r));
            const Row &row = rows[size_t(r)];
            const bool differs = row.state == State::Fine && row.storedWidth && row.storedHeight
                              && (*row.storedWidth != 40 || *row.storedHeight != 30);
            expected.verdicts.add(pictures::verdictKind(row.state, true, differs), row.trailing > 0);
        }
        for (int r = rowCount - unchecked; r < rowCount; ++r)
            QCOMPARE(pictures::verdictName(store.reportRow(r)), QStringLiteral("not checked yet"));
        QCOMPARE(Checker::summaryLine(fromStore), Checker::summaryLine(expected));
        QCOMPARE(Checker::summaryLine(fromReport), Checker::summaryLine(expected));
        QCOMPARE(fromStore.trailing(), expected.trailing());
        QCOMPARE(fromStore.problems(), expected.problems());
        for (int r = 0; r < rowCount; ++r)
            QCOMPARE(store.isProblem(r),
                     r < rowCount - unchecked && pictures::verdictName(store.reportRow(r)) != QLatin1String("fine"));
        const pictures::Health health = store.health();
        QCOMPARE(health.unchecked, unchecked);
        QCOMPARE(health.fine, expected[VerdictKind::Fine] + expected[VerdictKind::SizeDiffers]);
        QCOMPARE(health.sizeDiffers, expected[VerdictKind::SizeDiffers]);
        QCOMPARE(health.overBound, expected[VerdictKind::TooLarge] + expected[VerdictKind::TooSlow]);
        QCOMPARE(health.trailing, expected.trailing());
    }

    // orvane-check's summaries and its report say a verdict in the same words.
    void verdictWords()
    {
        for (const VerdictName &v : verdictNames())
            QCOMPARE(verdictWord(v.verdict), pictures::verdictName(v.verdict));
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
