// The data set's fetch against the real server: every value of a table larger than any fetch
// block, with NULLs, long values and mixed types, reads back exactly as the server's own
// CAST/HEX/LENGTH give it, whether the columns come in blocks or a row at a time.
#include <cstring>

#include <QCryptographicHash>
#include <QTest>

#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "tests/support/TestSupport.h"

using namespace testing;

namespace {

constexpr int kRows = 3000;

struct ColumnDef
{
    const char *name;
    const char *type;
    const char *value; // of seq, 1..kRows; NULL wherever the expression gives NULL
    bool binary;
};

// Sizes around the fetch's thresholds: the 4 KB bound limit, the 16 KB share limit, the 1 MB
// first part and arena, and a value larger than the first arena.
const ColumnDef kColumns[] = {
    {"id", "INT NOT NULL PRIMARY KEY", "seq", false},
    {"tiny", "TINYINT", "IF(seq % 11 = 0, NULL, seq % 256 - 128)", false},
    {"big", "BIGINT", "CASE WHEN seq % 13 = 0 THEN NULL WHEN seq = 4 THEN -9223372036854775808 WHEN seq = 5 "
                      "THEN 9223372036854775807 ELSE (seq * 1000000007) * IF(seq % 2, -1, 1) END", false},
    // Numbers the server writes with leading zeros.
    {"zf", "INT(7) UNSIGNED ZEROFILL", "IF(seq % 7 = 0, NULL, seq * 3)", false},
    {"ubig", "BIGINT UNSIGNED", "18446744073709551615 - seq", false},
    {"num", "DECIMAL(30,10)", "IF(seq % 17 = 0, NULL, seq * 1234.5678901234 / 7)", false},
    {"dbl", "DOUBLE", "IF(seq % 19 = 0, NULL, seq / 7 * POW(10, seq % 40 - 20))", false},
    {"flt", "FLOAT", "seq / 3", false},
    {"d", "DATE", "IF(seq % 23 = 0, '0000-00-00', '1900-01-01' + INTERVAL seq * 13 DAY)", false},
    {"dt", "DATETIME(6)", "'2024-01-01' + INTERVAL seq * 7919 SECOND + INTERVAL seq MICROSECOND", false},
    {"tm", "TIME", "IF(seq % 97 = 0, '838:59:59', SEC_TO_TIME(seq * 1013 - 1500000))", false},
    {"yr", "YEAR", "IF(seq % 53 = 0, 0, 1901 + seq % 255)", false},
    {"bit1", "BIT(1)", "IF(seq % 29 = 0, NULL, seq % 2)", false},
    {"bit12", "BIT(12)", "seq % 4096", true},
    {"ch", "CHAR(4)", "LEFT(MD5(seq), seq % 5)", false},
    {"vc", "VARCHAR(300)", "IF(seq % 31 = 0, NULL, REPEAT(CONCAT(CHAR(65 + seq % 26), '\\t\\'\"'), seq % 75))", false},
    {"thai", "VARCHAR(60)", "CONCAT('ทดสอบ ', seq, ' 😀')", false},
    {"en", "ENUM('a','bb','ccc')", "ELT(1 + seq % 3, 'a', 'bb', 'ccc')", false},
    {"vb", "VARBINARY(64)", "IF(seq % 37 = 0, '', CONCAT(UNHEX(MD5(seq)), X'00'))", true},
    {"txt", "TEXT",
     "CASE WHEN seq % 41 = 0 THEN NULL WHEN seq % 50 = 0 THEN REPEAT('ก', 1000 + seq * 5) "
     "ELSE CONCAT('note ', seq) END",
     false},
    {"lt", "LONGTEXT",
     "CASE seq WHEN 1 THEN REPEAT('x', 4095) WHEN 2 THEN REPEAT('x', 4096) WHEN 3 THEN REPEAT('x', 16383) "
     "WHEN 4 THEN REPEAT('x', 16384) WHEN 5 THEN REPEAT('x', 16385) WHEN 6 THEN REPEAT('x', 16386) "
     "WHEN 7 THEN REPEAT('é', 600000) WHEN 1500 THEN REPEAT('long ', 700000) ELSE IF(seq % 3 = 0, NULL, '') END",
     false},
    {"blb", "LONGBLOB",
     "CASE WHEN seq = 2000 THEN LEFT(REPEAT(CONCAT(X'00FF', UNHEX(SHA2(seq, 256))), 160000), 5000001) "
     "WHEN seq % 43 = 0 THEN NULL WHEN seq % 13 = 1 THEN '' "
     "WHEN seq % 100 = 0 THEN LEFT(REPEAT(UNHEX(SHA2(seq, 256)), 7000), 150000 + seq) "
     "ELSE LEFT(REPEAT(CONCAT(X'0000', UNHEX(MD5(seq))), 600), seq % 9000) END",
     true},
};

std::shared_ptr<TADOConnection> g_root;

std::shared_ptr<TADODataSet> open(const QString &sql)
{
    auto ds = std::make_shared<TADODataSet>();
    ds->setConnection(g_root);
    ds->setCommandText(sql);
    ds->open();
    return ds;
}

} // namespace

class TestFetch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        g_root = TestDb::get().root(QStringLiteral("mysql"));
        g_root->execute(QStringLiteral("DROP DATABASE IF EXISTS fetch_exact"));
        g_root->execute(QStringLiteral("CREATE DATABASE fetch_exact CHARACTER SET utf8mb4"));
        g_root->execute(QStringLiteral("USE fetch_exact"));
        g_root->execute(QStringLiteral("SET SESSION sql_mode = ''"));
        QStringList defs, values;
        for (const ColumnDef &c : kColumns) {
            defs << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QString::fromUtf8(c.type));
            values << QString::fromUtf8(c.value);
        }
        g_root->execute(QStringLiteral("CREATE TABLE mixed (%1)").arg(defs.join(QLatin1String(", "))));
        g_root->execute(QStringLiteral("INSERT INTO mixed SELECT %1 FROM (SELECT CAST(seq AS SIGNED) AS seq FROM seq_1_to_%2) s").arg(values.join(QLatin1String(", "))).arg(kRows));
    }
    void cleanupTestCase()
    {
        g_root->execute(QStringLiteral("DROP DATABASE IF EXISTS fetch_exact"));
        g_root.reset();
    }

    // The bounded columns alone come in blocks of rows; with a long column, one row at a time.
    void readsBackAsTheServerHasIt_data()
    {
        QTest::addColumn<QStringList>("columns");
        QStringList all, bounded, longOnes;
        for (const ColumnDef &c : kColumns) {
            all << QLatin1String(c.name);
            const QString type = QLatin1String(c.type);
            (type.contains(QLatin1String("TEXT")) || type.contains(QLatin1String("BLOB")) ? longOnes : bounded)
                << QLatin1String(c.name);
        }
        QTest::newRow("every column, a row at a time") << all;
        QTest::newRow("bounded columns, in blocks") << bounded;
        QTest::newRow("long columns only") << (QStringList{QStringLiteral("id")} + longOnes);
    }
    void readsBackAsTheServerHasIt()
    {
        QFETCH(QStringList, columns);
        QStringList expected;
        for (const QString &name : columns) {
            bool binary = false;
            for (const ColumnDef &c : kColumns)
                if (name == QLatin1String(c.name))
                    binary = c.binary;
            // BIT(1) reads as 0 or 1; everything else as the server's text or bytes.
            if (name == QLatin1String("bit1"))
                expected << QStringLiteral("HEX(CAST(bit1 + 0 AS CHAR)), LENGTH(bit1 + 0)");
            else if (binary)
                expected << QStringLiteral("HEX(CAST(%1 AS BINARY)), LENGTH(CAST(%1 AS BINARY))").arg(name);
            else
                expected << QStringLiteral("HEX(CAST(%1 AS CHAR)), LENGTH(CAST(%1 AS CHAR))").arg(name);
        }
        const auto ds = open(QStringLiteral("SELECT %1 FROM fetch_exact.mixed ORDER BY id").arg(columns.join(QLatin1String(", "))));
        const auto want = open(QStringLiteral("SELECT %1 FROM fetch_exact.mixed ORDER BY id").arg(expected.join(QLatin1String(", "))));
        QCOMPARE(ds->recordCount(), kRows);
        QCOMPARE(ds->fieldCount(), columns.size());
        QCOMPARE(want->recordCount(), kRows);
        qint64 payload = 0;
        for (qsizetype r = 0; r < kRows; ++r) {
            for (int c = 0; c < ds->fieldCount(); ++c) {
                const bool null = want->isNull(r, 2 * c);
                const QByteArray bytes = QByteArray::fromHex(want->raw(r, 2 * c).toByteArray());
                if (ds->isNull(r, c) != null || ds->raw(r, c) != bytes
                    || (!null && ds->raw(r, c).size() != want->text(r, 2 * c + 1).toLongLong()))
                    QFAIL(qPrintable(QStringLiteral("row %1, column %2: %3 bytes, the server has %4%5")
                                         .arg(r + 1)
                                         .arg(columns[c])
                                         .arg(ds->isNull(r, c) ? QStringLiteral("NULL") : QString::number(ds->raw(r, c).size()))
                                         .arg(null ? QStringLiteral("NULL") : QString::number(bytes.size()))
                                         .arg(null || ds->raw(r, c).size() > 64 ? QString()
                                                                                 : QStringLiteral(" (%1 against %2)")
                                                                                       .arg(QString::fromLatin1(ds->raw(r, c).toByteArray().toHex()),
                                                                                            QString::fromLatin1(bytes.toHex())))));
                payload += null ? 0 : bytes.size();
            }
        }
        QCOMPARE(ds->payloadBytes(), payload);
    }

    void progressEveryThousandRowsAndAtTheEnd()
    {
        auto ds = std::make_shared<TADODataSet>();
        ds->setConnection(g_root);
        ds->setCommandText(QStringLiteral("SELECT id, txt FROM fetch_exact.mixed"));
        QList<qsizetype> calls;
        ds->setFetchProgress([&calls](qsizetype rows) { calls << rows; });
        ds->open();
        QCOMPARE(calls, (QList<qsizetype>{1024, 2048, kRows}));
    }

    // A large value is a share of the data set's storage: no copy, still whole and ended by a
    // zero byte after the data set is gone, and a change to it changes nothing else.
    void largeValuesOutliveTheirDataSet()
    {
        auto ds = open(QStringLiteral("SELECT blb, SHA2(blb, 256) FROM fetch_exact.mixed WHERE id IN (100, 2000) ORDER BY id"));
        QByteArray first = ds->bytes(0, 0), second = ds->bytes(1, 0);
        const QByteArray firstSum = ds->bytes(0, 1), secondSum = ds->bytes(1, 1);
        QCOMPARE(first.constData(), ds->raw(0, 0).data());
        ds.reset();
        QCOMPARE(first.size(), 150100);
        QCOMPARE(second.size(), 5000001);
        QCOMPARE(first.constData()[first.size()], '\0');
        QCOMPARE(second.constData()[second.size()], '\0');
        QCOMPARE(QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex(), firstSum);
        first[0] = char(first[0] ^ 0xff);
        first.append("tail");
        QCOMPARE(QCryptographicHash::hash(second, QCryptographicHash::Sha256).toHex(), secondSum);
    }

    // A huge value takes its own size in the data set's storage, not a copy per value that
    // follows it in its row, wherever the row begins and however many huge values it holds.
    void hugeValuesAreStoredOnce_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("hugeValues");
        const QString huge = QStringLiteral("LEFT(REPEAT(UNHEX(SHA2(seq, 256)), 900000), 24000000 + seq)");
        QTest::newRow("the first row")
            << QStringLiteral("SELECT seq, 'name', %1, NULL, seq, seq * 2, '2024-01-01' FROM seq_1_to_1").arg(huge) << 1;
        QTest::newRow("after small rows")
            << QStringLiteral("SELECT seq, 'name', IF(seq = 3000, %1, REPEAT('s', seq % 900)), 'n', seq, seq, NULL "
                              "FROM seq_1_to_3000").arg(huge) << 1;
        QTest::newRow("two in one row")
            << QStringLiteral("SELECT seq, 'name', %1, 'n', REVERSE(%1), seq, NULL FROM seq_1_to_1").arg(huge) << 2;
    }
    void hugeValuesAreStoredOnce()
    {
        QFETCH(QString, rows);
        QFETCH(int, hugeValues);
        g_root->execute(QStringLiteral("DROP TABLE IF EXISTS fetch_exact.huge"));
        g_root->execute(QStringLiteral("CREATE TABLE fetch_exact.huge (id INT, name VARCHAR(20), image LONGBLOB, "
                                       "image_name VARCHAR(150), a LONGBLOB, b INT, d DATE)"));
        g_root->execute(QStringLiteral("INSERT INTO fetch_exact.huge ") + rows);
        const auto ds = open(QStringLiteral("SELECT * FROM fetch_exact.huge ORDER BY id"));
        const auto sums = open(QStringLiteral("SELECT SHA2(image, 256), SHA2(a, 256), LENGTH(image) FROM fetch_exact.huge ORDER BY id"));
        QCOMPARE(ds->recordCount(), sums->recordCount());
        const qsizetype last = ds->recordCount() - 1;
        QCOMPARE(ds->raw(last, 2).size(), sums->text(last, 2).toLongLong());
        QCOMPARE(QCryptographicHash::hash(ds->raw(last, 2), QCryptographicHash::Sha256).toHex(), sums->raw(last, 0).toByteArray());
        QCOMPARE(QCryptographicHash::hash(ds->raw(last, 4), QCryptographicHash::Sha256).toHex(), sums->raw(last, 1).toByteArray());
        QCOMPARE(ds->text(last, 5), QString::number(ds->text(last, 0).toInt() * (hugeValues == 1 && last == 0 ? 2 : 1)));
        // A few MB over the values: the arenas of the small rows and the room kept for a row.
        const qint64 over = ds->storageBytes() - ds->payloadBytes();
        QVERIFY2(over < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes of storage for %2 bytes of values")
                                                          .arg(ds->storageBytes()).arg(ds->payloadBytes())));
        g_root->execute(QStringLiteral("DROP TABLE fetch_exact.huge"));
    }

    // A NULL cell given a value afterwards (a huge picture read on its own): the row's other
    // cells as they were, short and long ones, in its row and the next; the new value a share
    // like any long one; then only the first columns kept. A cell that is not NULL, a row that
    // would pass 2 GB and a writer that fails each leave the data set as it was.
    void fillingANullCell_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("length");
        for (const int column : {1, 3, 4})
            for (const int length : {0, 9, 16384, 16385, 300001})
                QTest::addRow("column %d, %d bytes", column, length) << column << length;
    }
    void fillingANullCell()
    {
        QFETCH(int, column);
        QFETCH(int, length);
        const QString rows = QStringLiteral("SELECT 'a' AS t, NULL AS n1, REPEAT('b', 20000) AS l, NULL AS n2, NULL AS n3, 7 AS i "
                                            "UNION ALL SELECT 'c', NULL, 'd', NULL, NULL, 8");
        const auto ds = open(rows);
        const auto before = open(rows);
        QByteArray value(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            value[i] = char(i * 7 % 251);
        const qint64 payload = ds->payloadBytes();

        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->fillNull(0, 2, 3, [](char *, qsizetype) {}));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->fillNull(0, column, qsizetype(1) << 31, [](char *, qsizetype) {}));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->fillNull(0, column, length, [](char *, qsizetype) {
            throw EDatabaseError(QStringLiteral("lost"));
        }));
        QVERIFY(ds->isNull(0, column));
        QCOMPARE(ds->payloadBytes(), payload);

        ds->fillNull(0, column, length, [&value](char *to, qsizetype n) {
            // In pieces, as from the driver.
            for (qsizetype done = 0; done < n; done += 1000)
                std::memcpy(to + done, value.constData() + done, size_t(std::min<qsizetype>(1000, n - done)));
        });
        QCOMPARE(ds->payloadBytes(), payload + length);
        for (qsizetype r = 0; r < 2; ++r) {
            for (int c = 0; c < ds->fieldCount(); ++c) {
                const bool filled = r == 0 && c == column;
                QCOMPARE(ds->isNull(r, c), !filled && before->isNull(r, c));
                QCOMPARE(ds->raw(r, c).toByteArray(), filled ? value : before->raw(r, c).toByteArray());
                QCOMPARE(ds->bytes(r, c), filled ? value : before->bytes(r, c));
            }
        }
        if (length > 16384)
            QCOMPARE(ds->bytes(0, column).constData(), ds->raw(0, column).data());

        ds->keepColumns(column + 1);
        QCOMPARE(ds->fieldCount(), column + 1);
        QCOMPARE(ds->field(column).name, before->field(column).name);
        qint64 kept = 0;
        for (qsizetype r = 0; r < 2; ++r) {
            for (int c = 0; c <= column; ++c) {
                const bool filled = r == 0 && c == column;
                QCOMPARE(ds->isNull(r, c), !filled && before->isNull(r, c));
                const QByteArray expected = filled ? value : before->raw(r, c).toByteArray();
                QCOMPARE(ds->raw(r, c).toByteArray(), expected);
                kept += expected.size();
            }
        }
        QCOMPARE(ds->payloadBytes(), kept);
    }
};

QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"
