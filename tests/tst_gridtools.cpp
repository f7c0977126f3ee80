// What the grids' sort, find and workbook report rest on, from rows in memory: a column's order
// for every kind of value (numbers by value, dates and times by time, Thai text in Thai order),
// the rows a search finds and the narrower search as the user types on, and the workbook as
// another program (openpyxl) reads it.
#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "models/ColumnOrder.h"
#include "pictures/XlsxReport.h"
#include "tests/support/MemoryRows.h"
#include "tests/support/Workbook.h"
#include "widgets/GridFind.h"

namespace {

using testing::MemoryRows;

TField field(const QString &name, TFieldKind kind)
{
    TField f;
    f.name = name;
    f.kind = kind;
    return f;
}

// One column of the values given, "NULL" for NULL.
MemoryRows column(TFieldKind kind, const QStringList &values)
{
    std::vector<std::vector<QByteArray>> rows;
    for (const QString &v : values)
        rows.push_back({v == QLatin1String("NULL") ? QByteArray() : v.toUtf8()});
    return MemoryRows({field(QStringLiteral("c"), kind)}, std::move(rows));
}

// The rows in the order their ranks give, ties in the list's order.
QList<int> orderOf(const std::vector<int> &ranks)
{
    QList<int> rows;
    for (int r = 0; r < int(ranks.size()); ++r)
        rows << r;
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return ranks[size_t(a)] < ranks[size_t(b)]; });
    return rows;
}

} // namespace

class TestGridTools : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;

private slots:
    void initTestCase() { QVERIFY(m_tmp.isValid()); }

    // Each case's values, and the rows in the order expected; equal values share a rank, NULL
    // comes first. The expected orders are those of the values themselves (and, for Thai, of
    // the dictionary: by consonant, a leading vowel after it), which bytes alone would miss.
    void columnOrder_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QList<int>>("tied"); // two rows that share a rank, when the case has them
        QTest::newRow("integers by value") << int(TFieldKind::Integer) << QStringList{"100", "-5", "64", "NULL", "80", "-40"}
                                           << QList<int>{3, 5, 1, 2, 4, 0} << QList<int>{};
        QTest::newRow("integers beyond 64 bits")
            << int(TFieldKind::Integer) << QStringList{"18446744073709551615", "9223372036854775808", "7", "-1"}
            << QList<int>{3, 2, 1, 0} << QList<int>{};
        QTest::newRow("decimals exactly") << int(TFieldKind::Decimal)
                                          << QStringList{"10.50", "9.75", "-0.00", "0", "-12.5", "123456789012345678901234.5",
                                                         "123456789012345678901234.45"}
                                          << QList<int>{4, 2, 3, 1, 0, 6, 5} << QList<int>{2, 3};
        QTest::newRow("floats with exponents") << int(TFieldKind::Float) << QStringList{"1e+20", "2.5", "-3e-05", "NULL", "300"}
                                               << QList<int>{3, 2, 1, 4, 0} << QList<int>{};
        QTest::newRow("dates") << int(TFieldKind::Date) << QStringList{"2024-03-01", "2023-12-31", "0000-00-00", "2024-01-15", "NULL"}
                               << QList<int>{4, 2, 1, 3, 0} << QList<int>{};
        QTest::newRow("date and time") << int(TFieldKind::DateTime)
                                       << QStringList{"2024-01-02 10:00:00", "2024-01-02 09:59:59.5", "2024-01-02 09:59:59"}
                                       << QList<int>{2, 1, 0} << QList<int>{};
        QTest::newRow("times past a day and below zero") << int(TFieldKind::Time)
                                                         << QStringList{"100:00:00", "-01:00:00", "23:59:59", "9:00:00", "-838:59:59"}
                                                         << QList<int>{4, 1, 3, 2, 0} << QList<int>{};
        QTest::newRow("Thai by consonant, leading vowels after it")
            << int(TFieldKind::Text) << QStringList{QStringLiteral("ขจร"), QStringLiteral("เกศินี"), QStringLiteral("กมล"), "NULL"}
            << QList<int>{3, 2, 1, 0} << QList<int>{};
        QTest::newRow("text equal values share a rank") << int(TFieldKind::Text) << QStringList{"b", "a", "a", "c"}
                                                        << QList<int>{1, 2, 0, 3} << QList<int>{1, 2};
        QTest::newRow("hospital numbers as text") << int(TFieldKind::Text) << QStringList{"000000010", "000000002", "10", "9"}
                                                  << QList<int>{1, 0, 2, 3} << QList<int>{};
        QTest::newRow("binary by size") << int(TFieldKind::Binary) << QStringList{"abcd", "NULL", "", "ab"}
                                        << QList<int>{1, 2, 3, 0} << QList<int>{};
    }
    void columnOrder()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, values);
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, tied);
        const MemoryRows rows = column(TFieldKind(kind), values);
        const std::vector<int> ranks = columnorder::ranks(rows, 0);
        QCOMPARE(orderOf(ranks), order);
        // Only the rows of equal value share a rank.
        for (int k = 1; k < order.size(); ++k) {
            const bool same = ranks[size_t(order[k - 1])] == ranks[size_t(order[k])];
            const QList<int> pair{order[k - 1], order[k]};
            QCOMPARE(same, tied == pair);
        }
        for (int r = 0; r < values.size(); ++r)
            QCOMPARE(ranks[size_t(r)] == 0, values[r] == QLatin1String("NULL"));
    }

    // Long enough to be sorted in pieces on several threads, by each way the order is worked
    // out: numbers and names with many equal values, file names and Thai captions nearly all
    // different, hospital numbers already in order. Checked against the collator itself, pair
    // by pair along the order found. A NULL here and there, in every piece, goes first.
    void longColumnsEachWay()
    {
        std::vector<std::vector<QByteArray>> data;
        const int n = 120000;
        QRandomGenerator rng(7);
        for (int r = 0; r < n; ++r) {
            data.push_back({QByteArray::number((r * 7919) % 5000), QStringLiteral("ชื่อ %1").arg((r * 31) % 977).toUtf8(),
                            (QStringList{"IMG_", "img_", "Photo-", "photo ", "scan.", "Scan_", "(copy) ", "_x"}[r % 8]
                             + QString::number(rng.bounded(10000000)) + QStringLiteral(".jpg"))
                                .toUtf8(),
                            QByteArray::number(r / 2).rightJustified(9, '0'),
                            QStringLiteral("ภาพ%1 เก่า").arg(rng.bounded(100000000)).toUtf8()});
            if (r % 1009 == 5)
                for (size_t column : {0, 1, 2, 4})
                    data.back()[column] = QByteArray();
        }
        const MemoryRows rows({field("n", TFieldKind::Integer), field("name", TFieldKind::Text), field("file", TFieldKind::Text),
                               field("hn", TFieldKind::Text), field("caption", TFieldKind::Text)},
                              std::move(data));
        QCollator collator{QLocale(QLocale::Thai, QLocale::Thailand)};
        for (int column = 0; column < rows.fieldCount(); ++column) {
            const std::vector<int> ranks = columnorder::ranks(rows, column);
            const QList<int> order = orderOf(ranks);
            for (int k = 1; k < n; ++k) {
                const int a = order[k - 1], b = order[k];
                QCOMPARE(ranks[size_t(b)] == 0, rows.isNull(b, column));
                if (rows.isNull(b, column)) {
                    QVERIFY2(rows.isNull(a, column), qPrintable(QStringLiteral("column %1: a NULL after a value").arg(column)));
                    continue;
                }
                if (rows.isNull(a, column))
                    continue;
                const QByteArray x = rows.raw(a, column).toByteArray(), y = rows.raw(b, column).toByteArray();
                const int c = column == 0 ? (x.toLongLong() > y.toLongLong()) - (x.toLongLong() < y.toLongLong())
                                          : collator.compare(QString::fromUtf8(x), QString::fromUtf8(y));
                QVERIFY2(c < 0 || (c == 0 && x <= y), qPrintable(QStringLiteral("column %1: %2 before %3").arg(column).arg(
                                                           QString::fromUtf8(x), QString::fromUtf8(y))));
                QCOMPARE(ranks[size_t(a)] == ranks[size_t(b)], x == y);
            }
        }
        std::atomic_bool stop{true};
        QVERIFY(columnorder::ranks(rows, 1, &stop).empty());
    }

    // Printable ASCII is compared without the collator; it must agree with it, case and
    // punctuation included.
    void asciiAsTheCollatorHasIt()
    {
        QCollator collator{QLocale(QLocale::Thai, QLocale::Thailand)};
        QRandomGenerator rng(11);
        const QByteArray alphabet = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCXYZ[\\]^_`abcxyz{|}~";
        auto word = [&] {
            QByteArray w;
            for (int i = int(rng.bounded(7)); i > 0; --i)
                w += alphabet[int(rng.bounded(alphabet.size()))];
            return w;
        };
        for (int i = 0; i < 20000; ++i) {
            QByteArray a = word(), b = word();
            if (i % 4 == 0)
                b = a.toUpper();
            else if (i % 4 == 1)
                b = a + word();
            const int ours = columnorder::compareAscii(std::string_view(a.data(), size_t(a.size())),
                                                       std::string_view(b.data(), size_t(b.size())));
            const int theirs = collator.compare(QString::fromLatin1(a), QString::fromLatin1(b));
            QVERIFY2((ours > 0) - (ours < 0) == (theirs > 0) - (theirs < 0),
                     qPrintable(QStringLiteral("\"%1\" against \"%2\": %3, the collator %4")
                                    .arg(QString::fromLatin1(a), QString::fromLatin1(b))
                                    .arg(ours)
                                    .arg(theirs)));
        }
    }

    // The rows found for the text typed: every word in the key or a name column, any case.
    void findRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("a key") << "000000004" << QList<int>{3};
        QTest::newRow("part of every key") << "0000" << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("a Thai name") << QStringLiteral("สมชาย") << QList<int>{0};
        QTest::newRow("a file name in another case") << "CUT.PNG" << QList<int>{3};
        QTest::newRow("Latin in any case") << "smith" << QList<int>{2};
        QTest::newRow("two words across the double space") << QStringLiteral("กมล รักไทย") << QList<int>{4};
        QTest::newRow("words from two columns") << QStringLiteral("john c.jpg") << QList<int>{2};
        QTest::newRow("a column not searched") << "note" << QList<int>{};
        QTest::newRow("nothing") << "zzz" << QList<int>{};
    }
    void findRows()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, rows);
        const MemoryRows list(
            {field("hn", TFieldKind::Text), field("fullname", TFieldKind::Text), field("image", TFieldKind::Binary),
             field("image_name", TFieldKind::Text), field("remark", TFieldKind::Text)},
            {{"000000001", QStringLiteral("สมชาย  ใจดี").toUtf8(), "x", "a.png", "note"},
             {"000000002", QByteArray(), QByteArray("smith"), "B.jpg", "note"},
             {"000000003", "Mr.John  Smith", QByteArray(), "c.jpg", QByteArray()},
             {"000000004", QStringLiteral("ขจร  ศรีสุข").toUtf8(), "y", "Cut.PNG", "note"},
             {"000000005", QStringLiteral("กมล  รักไทย").toUtf8(), "z", QByteArray(), "note"}});
        const std::vector<int> columns = GridFind::searchColumns(list);
        QCOMPARE(columns, (std::vector<int>{0, 1, 3}));
        const std::vector<int> found = GridFind::matchingRows(list, columns, GridFind::wordsOf(text), nullptr, nullptr);
        QCOMPARE(QList<int>(found.begin(), found.end()), rows);
    }

    // Typing on narrows the rows found before; it must find what a search from scratch finds.
    void narrowedSearchFindsWhatAFullOneFinds()
    {
        std::vector<std::vector<QByteArray>> data;
        for (int r = 0; r < 100000; ++r)
            data.push_back({QByteArray::number(r).rightJustified(9, '0'),
                            QStringLiteral("%1 ทดสอบ%2").arg(QStringLiteral("Somchai"), QString::number(r % 321)).toUtf8()});
        const MemoryRows list({field("hn", TFieldKind::Text), field("fullname", TFieldKind::Text)}, std::move(data));
        const std::vector<int> columns = GridFind::searchColumns(list);
        std::vector<int> before;
        QString typed;
        for (const QChar c : QStringLiteral("som ทดสอบ12")) {
            typed += c;
            const QList<QByteArray> words = GridFind::wordsOf(typed);
            const std::vector<int> full = GridFind::matchingRows(list, columns, words, nullptr, nullptr);
            if (typed.size() > 1) {
                const std::vector<int> narrowed = GridFind::matchingRows(list, columns, words, &before, nullptr);
                QCOMPARE(narrowed, full);
            }
            before = full;
        }
        QCOMPARE(int(before.size()), 100000 / 321 * 11 + 11);
        std::atomic_bool stop{true};
        QVERIFY(GridFind::matchingRows(list, columns, GridFind::wordsOf(QStringLiteral("som")), nullptr, &stop).empty());
    }

    // Keys stay text, sizes are numbers, the header is frozen, problem rows are filled; a list
    // longer than a sheet goes on in the next one with the header again.
    void workbookReadBack()
    {
        const QString path = m_tmp.filePath(QStringLiteral("รายงาน.xlsx"));
        pictures::XlsxWriter book(path, 3);
        const QStringList header = {"hn", "image_name", "verdict", "reason", "width", "height", "bytes"};
        QVERIFY(book.writeRecord(header));
        const QList<QStringList> records = {
            {"000000001", QStringLiteral("ภาพ ซ้าย.png"), "fine", "", "640", "480", "34000"},
            {"000000002", "=1+1", "damaged", QStringLiteral("cut short\x01 here"), "", "", "12"},
            {"000000003", "", "NULL", "", "", "", ""},
            {"000000004", "b.jpg", "not checked yet", "", "64", "48", "900"},
        };
        for (const QStringList &r : records)
            QVERIFY(book.writeRecord(r));
        QVERIFY(!QFile::exists(path));
        QVERIFY2(book.finish(), qPrintable(book.error()));
        QCOMPARE(QDir(m_tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("รายงาน.xlsx")});

        const QList<testing::workbook::Sheet> sheets = testing::workbook::read(path);
        QCOMPARE(sheets.size(), 2);
        QCOMPARE(sheets[0].rows.size(), 4);
        QCOMPARE(sheets[1].rows.size(), 2);
        for (const auto &sheet : sheets) {
            QCOMPARE(sheet.frozen, QStringLiteral("A2"));
            QStringList names;
            for (const auto &c : sheet.rows[0])
                names << c.value.toString();
            QCOMPARE(names, header);
        }
        const auto &fine = sheets[0].rows[1];
        QCOMPARE(fine[0].type, QStringLiteral("s"));
        QCOMPARE(fine[0].value.toString(), QStringLiteral("000000001"));
        QCOMPARE(fine[1].value.toString(), QStringLiteral("ภาพ ซ้าย.png"));
        QCOMPARE(fine[4].type, QStringLiteral("d"));
        QCOMPARE(fine[4].value.toDouble(), 640.0);
        QCOMPARE(fine[6].value.toDouble(), 34000.0);
        QVERIFY(fine[0].fill.isEmpty());
        const auto &damaged = sheets[0].rows[2];
        // Text, never a formula; a control character shows as its picture.
        QCOMPARE(damaged[1].type, QStringLiteral("s"));
        QCOMPARE(damaged[1].value.toString(), QStringLiteral("=1+1"));
        QCOMPARE(damaged[3].value.toString(), QStringLiteral("cut short\u2401 here"));
        QCOMPARE(damaged[4].type, QStringLiteral("n"));
        for (const auto &c : damaged)
            QVERIFY2(!c.fill.isEmpty(), "a problem row is filled, each cell");
        QVERIFY(!sheets[0].rows[3][0].fill.isEmpty()); // NULL
        QCOMPARE(sheets[1].rows[1][0].value.toString(), QStringLiteral("000000004"));
        QVERIFY(sheets[1].rows[1][0].fill.isEmpty()); // not checked yet is no problem yet
    }

    void workbookThatCannotBeWritten()
    {
        const QString path = m_tmp.filePath(QStringLiteral("no-such-folder/report.xlsx"));
        pictures::XlsxWriter book(path);
        QVERIFY(!book.ok());
        QVERIFY(!book.error().isEmpty());
        QVERIFY(!book.writeRecord({"hn"}));
        QVERIFY(!book.finish());
        QVERIFY(!QFile::exists(path));

        // Given up before the end: the file it would replace stays as it was.
        const QString kept = m_tmp.filePath(QStringLiteral("kept.xlsx"));
        {
            QFile f(kept);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("before");
        }
        {
            pictures::XlsxWriter unfinished(kept);
            QVERIFY(unfinished.writeRecord({"hn"}));
        }
        QFile f(kept);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("before"));
        QCOMPARE(QDir(m_tmp.path()).entryList({QStringLiteral(".kept*")}, QDir::Files | QDir::Hidden), QStringList());

        QVERIFY(pictures::isWorkbookPath(QStringLiteral("a/Report.XLSX")));
        QVERIFY(!pictures::isWorkbookPath(QStringLiteral("report.xlsx.csv")));
        QVERIFY(!pictures::isWorkbookPath(QString()));
    }
};

QTEST_GUILESS_MAIN(TestGridTools)
#include "tst_gridtools.moc"
