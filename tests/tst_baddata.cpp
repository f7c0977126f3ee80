// Whatever the tables hold, every cell of both lists shows a sensible text and exactly what the
// server holds: every MariaDB column type, with NULL, its smallest and largest values, zero
// dates, bytes that are not UTF-8, characters outside the BMP and very long text. Each type
// fills every column of the person table and every column the patient query reads, and each
// cell is checked against what the server itself says of the same row.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "models/PictureDataSource.h"
#include "data/ClinicalQueries.h"
#include "widgets/TDBGrid.h"
#include "db/TADODataSet.h"
#include "models/TDataSource.h"
#include "tests/support/Boxes.h"
#include "tests/support/Reliability.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

// Made anew for each row of the data test and dropped after the last one.
const QString kDatabase = QStringLiteral("orvane_baddata");

// The bytes the server sends for a column, in hex, as the server works them out itself.
QString serverBytes(const QString &column, TFieldKind kind)
{
    // Hex keeps the bytes apart from any character set on the way back. Text is converted first,
    // as latin1 E9 reaches the client as C3A9, while binary columns keep their own bytes. Adding 0
    // turns a bit into a number, so b'1' becomes the text 1 and then 31.
    switch (kind) {
    case TFieldKind::Binary: return QStringLiteral("HEX(CAST(%1 AS BINARY))").arg(column);
    case TFieldKind::Boolean: return QStringLiteral("HEX(CAST(%1 + 0 AS CHAR))").arg(column);
    default: return QStringLiteral("HEX(CONVERT(%1 USING utf8mb4))").arg(column);
    }
}

// Replaces one character by one, so lengths and positions stay those of the text: a carriage
// return and newline become two spaces.
QString flat(QString text)
{
    for (QChar &c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    return text;
}

} // namespace

// Takes one column type per data row: the database is built with it, the window's button loads
// both lists, and each is compared with the server. Qt Test calls init and cleanup around every
// data row, so each type gets a new window.
class TestBadData : public QObject
{
    Q_OBJECT
private:
    Window m_form;

    // Every cell of the grid against the server's own reading of the same rows; the first
    // column is the key that finds the row.
    void compareWithServer(TDBGrid *grid, const QString &serverQuery)
    {
        const auto source = grid->dataSource();
        QVERIFY(source);
        const TADODataSet &ds = *testing::dataSetOf(source.get());
        const auto *pictures = dynamic_cast<const PictureDataSource *>(source.get());
        const int pictureColumn = pictures ? pictures->pictureColumn() : -1;
        QStringList columns;
        // Built from the window's own fields in their order, so column c of the server's answer
        // belongs to column c of the grid.
        for (int c = 0; c < ds.fieldCount(); ++c)
            columns << serverBytes(QStringLiteral("q.`%1`").arg(ds.field(c).name), ds.field(c).kind);
        auto root = TestDb::get().root(kDatabase);
        TADODataSet server;
        server.setConnection(root);
        server.setCommandText(QStringLiteral("SELECT %1 FROM (%2) q").arg(columns.join(QLatin1Char(',')), serverQuery));
        server.open();
        // The loop below walks the window's rows, so this count is what notices a row the window
        // left out.
        QCOMPARE(ds.recordCount(), server.recordCount());
        // The two queries may return their rows in different orders, so rows are paired by key. A
        // repeated key would keep just its last row.
        QHash<QString, qsizetype> rowOfKey;
        for (qsizetype r = 0; r < server.recordCount(); ++r)
            rowOfKey.insert(server.text(r, 0), r);

        for (qsizetype r = 0; r < ds.recordCount(); ++r) {
            // The key's bytes become upper-case hex like the server's HEX(): a key of 1 is looked
            // up as 31. The default -1 tells a missing key from row 0.
            const qsizetype s = rowOfKey.value(QString::fromLatin1(ds.raw(r, 0).toByteArray().toHex().toUpper()), -1);
            QVERIFY2(s >= 0, qPrintable(QStringLiteral("row %1 is not on the server").arg(r)));
            for (int c = 0; c < ds.fieldCount(); ++c) {
                const TField &f = ds.field(c);
                const QString where = QStringLiteral("row %1, column %2 (%3)").arg(r).arg(f.name).arg(int(f.kind));
                const QModelIndex index = source->index(int(r), c);
                const QString shown = index.data().toString();
                // NULL passes through CAST, CONVERT and HEX as NULL, while an empty string gives
                // an empty hex text, so the two stay apart here.
                if (server.isNull(s, c)) {
                    QVERIFY2(ds.isNull(r, c), qPrintable(where));
                    // The picture column names a missing picture; every other NULL is blank.
                    QVERIFY2(shown.isEmpty() == (c != pictureColumn), qPrintable(where));
                    QVERIFY(index.data(TDataSource::IsNullRole).toBool());
                    continue;
                }
                QVERIFY2(!ds.isNull(r, c), qPrintable(where));
                const QByteArray bytes = QByteArray::fromHex(server.raw(s, c).toByteArray());
                QVERIFY2(ds.raw(r, c) == bytes, qPrintable(where));
                // Binary data has no text to compare with, but even a value of zero bytes must
                // show something.
                if (f.kind == TFieldKind::Binary) {
                    QVERIFY2(!shown.isEmpty(), qPrintable(where));
                    continue;
                }
                checkText(shown, index.data(Qt::ToolTipRole).toString(), QString::fromUtf8(bytes), where);
                checkValue(ds.value(r, c), QString::fromUtf8(bytes), where);
            }
        }
    }

    // The cell reads as the server's text, cut when long with the whole in the tool tip, and
    // is well-formed: no replacement characters, no half of a surrogate pair.
    void checkText(QString shown, const QString &tip, const QString &text, const QString &where)
    {
        QVERIFY2(QStringView(shown).isValidUtf16(), qPrintable(where));
        QVERIFY2(!shown.contains(QChar::ReplacementCharacter), qPrintable(where));
        const bool cut = text.size() > TDataSource::kMaxCellText;
        if (cut) {
            QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(where));
            shown.chop(1);
            // One unit less than the limit is allowed because a surrogate pair must not be split:
            // the text a😀 cut at 2 units has to fall back to a alone.
            QVERIFY2(shown.size() >= TDataSource::kMaxCellText - 1, qPrintable(where));
            QVERIFY2(flat(text).startsWith(shown), qPrintable(where));
            if (text.size() <= TDataSource::kMaxToolTipText) {
                // The tool tip keeps line breaks and tabs, so it is compared with the text itself
                // and not with flat().
                QVERIFY2(tip == text, qPrintable(where));
            } else {
                QVERIFY2(tip.endsWith(QChar(0x2026)) && tip.size() <= TDataSource::kMaxToolTipText + 1, qPrintable(where));
                QVERIFY2(QStringView(tip).isValidUtf16() && text.startsWith(tip.chopped(1)), qPrintable(where));
            }
        } else {
            QVERIFY2(shown == flat(text), qPrintable(where + QStringLiteral(": ") + shown));
        }
    }

    // A typed value is the server's value; where the type has none (a zero date, a time past a
    // day) the value is the server's text, never a near miss.
    void checkValue(const QVariant &value, const QString &text, const QString &where)
    {
        const QString msg = where + QStringLiteral(": ") + value.toString() + QStringLiteral(" vs ") + text;
        switch (value.typeId()) {
        case QMetaType::LongLong: {
            bool ok = false;
            // toLongLong() gives 0 for text that is no number, which would equal a value of 0; ok
            // rules that out.
            QVERIFY2(value.toLongLong() == text.toLongLong(&ok) && ok, qPrintable(msg));
            break;
        }
        case QMetaType::ULongLong: {
            bool ok = false;
            QVERIFY2(value.toULongLong() == text.toULongLong(&ok) && ok, qPrintable(msg));
            break;
        }
        case QMetaType::Double:
            // Equal only when the value has the full precision of the server's text: a FLOAT 0.1
            // widened from single precision would be 0.10000000149 and fail.
            QVERIFY2(value.toDouble() == text.toDouble(), qPrintable(msg));
            break;
        case QMetaType::QDate:
            QVERIFY2(value.toDate().isValid() && value.toDate().toString(Qt::ISODate) == text.left(10), qPrintable(msg));
            break;
        case QMetaType::QTime:
            QVERIFY2(value.toTime().isValid() && value.toTime().toString(QStringLiteral("HH:mm:ss")) == text.left(8),
                     qPrintable(msg));
            break;
        case QMetaType::QDateTime:
            // Fractions of a second are left out: 12:00:00.5 arrives as 12:00:00.500000, and the
            // first 19 characters end at the whole second. An hour shifted by a local time zone
            // would fail.
            QVERIFY2(value.toDateTime().isValid()
                         && value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) == text.left(19),
                     qPrintable(msg));
            break;
        case QMetaType::Bool:
            QVERIFY2(value.toBool() == (text == QLatin1String("1")), qPrintable(msg));
            break;
        case QMetaType::QString:
            QVERIFY2(value.toString() == text, qPrintable(msg));
            break;
        default:
            QFAIL(qPrintable(QStringLiteral("unexpected value type %1 at %2").arg(value.typeName(), where)));
        }
    }

private slots:
    void init()
    {
        m_form.open();
        m_form.pointAtFixture();
        m_form.type("txtDatabase", kDatabase);
    }
    void cleanup()
    {
        m_form.close();
    }
    void cleanupTestCase()
    {
        TestDb::get().exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDatabase));
    }

    void everyType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("values"); // SQL literals; NULL is added to each
        auto row = [](const char *type, QStringList values) { QTest::newRow(type) << QString::fromLatin1(type) << values; };
        row("TINYINT", {"-128", "127", "0"});
        row("TINYINT UNSIGNED", {"0", "255"});
        row("BOOLEAN", {"TRUE", "FALSE"});
        row("SMALLINT", {"-32768", "32767"});
        row("MEDIUMINT UNSIGNED", {"0", "16777215"});
        row("INT", {"-2147483648", "2147483647"});
        row("BIGINT", {"-9223372036854775808", "9223372036854775807"});
        row("BIGINT UNSIGNED", {"0", "18446744073709551615"});
        row("BIT(1)", {"b'0'", "b'1'"});
        row("BIT(64)", {"b'0'", "b'1010'", "0xFFFFFFFFFFFFFFFF"});
        row("DECIMAL(65,30)", {"-99999999999999999999999999999999999.999999999999999999999999999999",
                               "0.000000000000000000000000000001", "0"});
        row("FLOAT", {"-3.402823466E+38", "1.175494351E-38", "0", "3.402823466E+38", "0.1"});
        row("DOUBLE", {"-1.7976931348623157E+308", "2.2250738585072014E-308", "4.9E-324", "1.7976931348623157E+308"});
        // Zero dates and zero months or days can be stored because makeDatabase() clears sql_mode;
        // QDate has no such days, so checkValue() must get text for them.
        row("DATE", {"'0000-00-00'", "'0001-01-01'", "'9999-12-31'", "'2024-00-15'", "'2024-02-00'"});
        row("TIME(6)", {"'-838:59:59'", "'838:59:59.999999'", "'00:00:00'", "'23:59:59.999999'"});
        row("DATETIME(6)", {"'0000-00-00 00:00:00'", "'0001-01-01 00:00:00'", "'9999-12-31 23:59:59.999999'",
                            "'2024-02-29 12:00:00.5'", "'2024-00-00 10:00:00'",
                            "'2024-03-31 02:30:00'" /* no such local time in Berlin */});
        // NULL is spelled out because a TIMESTAMP column may otherwise be NOT NULL and store the
        // current time for an inserted NULL.
        row("TIMESTAMP(6) NULL", {"'0000-00-00 00:00:00'", "'1970-01-01 00:00:01'", "'2038-01-19 03:14:07.999999'"});
        row("YEAR", {"0", "1901", "2155"});
        row("CHAR(255) CHARACTER SET utf8mb4", {"''", "'😀𝄞𠀀'", "'ภาษาไทย'", "REPEAT('ก', 255)", "'  padded  '"});
        // In the first value the leading a makes each pair start at an odd position, in the second
        // each starts at an even one, so a cut at either kind of length falls inside a pair in one
        // of them.
        row("VARCHAR(1000) CHARACTER SET utf8mb4",
            {"CONCAT('a', REPEAT('😀', 300))", "REPEAT('😀', 1000)", "'line\\none\\r\\ttab'", "'\\0NUL'"});
        row("VARCHAR(20) CHARACTER SET latin1", {"x'80819D8FFF'", "x'E9'", "x'00'"});
        row("TEXT CHARACTER SET latin1", {"x'C0AF'", "x'FF'"});
        row("BINARY(16)", {"x'00'", "x'FFFEFDFC'", "UNHEX(REPEAT('FF', 16))"});
        // Apart from the empty one, these values are not valid UTF-8: an overlong form, an encoded
        // surrogate and a byte UTF-8 never uses. C0AF is ordinary text in the latin1 column above.
        row("VARBINARY(100)", {"x''", "x'C0AF'", "x'EDA080'", "x'FF'"});
        row("TINYTEXT", {"REPEAT('x', 255)", "''"});
        // The first value is 180000 bytes in utf8mb4, and the server cuts it to the column's
        // 65535, which is 21845 whole characters of 3 bytes.
        row("TEXT", {"REPEAT('ข้อ', 20000)", "'😀'"});
        row("MEDIUMTEXT", {"REPEAT('a😀', 100000)"});
        row("LONGTEXT", {"REPEAT('ข้อความ', 500000)"});
        row("TINYBLOB", {"x''", "REPEAT(x'FF', 255)"});
        row("BLOB", {"UNHEX(REPEAT('00FF', 30000))"});
        row("MEDIUMBLOB", {"REPEAT(x'C3', 1000000)"});
        row("LONGBLOB", {"REPEAT(x'89', 5000000)"});
        // With sql_mode empty, a value outside the list is stored as the empty error value instead
        // of being refused.
        row("ENUM('','a','ก','😀')", {"''", "'ก'", "'😀'", "'not a member'"});
        row("SET('a','b','ค')", {"''", "'a,b,ค'", "'b'"});
        row("JSON", {"'{\"k\": \"😀\", \"n\": [1, 2.5, null]}'", "'[]'", "'\"ข\"'"});
        row("INET6", {"'::'", "'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff'", "'::ffff:127.0.0.1'"});
        row("INET4", {"'0.0.0.0'", "'255.255.255.255'"});
        row("UUID", {"'00000000-0000-0000-0000-000000000000'", "'ffffffff-ffff-ffff-ffff-ffffffffffff'"});
        row("GEOMETRY", {"ST_GeomFromText('POINT(1 2)')", "ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))')"});
    }
    void everyType()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, values);
        // Goes first, so row 1 of each table holds NULL in its typed columns.
        values.prepend(QStringLiteral("NULL"));
        QStringList statements = {
            schema::createTable(QStringLiteral("patient"), schema::kPatient, QStringLiteral("hn"), type),
            // No key over the typed columns: a value of any type may be NULL or repeat.
            schema::createTable(QStringLiteral("patient_image"), schema::kPatientImage, QString(), type),
            QStringLiteral("CREATE TABLE person_image (id INT PRIMARY KEY, v %1, w %1)").arg(type)};
        for (int i = 0; i < values.size(); ++i) {
            const QString hn = QStringLiteral("'%1'").arg(i + 1, 9, 10, QLatin1Char('0'));
            const QString v = values[i];
            // The values go in without column names, so their number must match the arrays in
            // Schema.h: three after the key for patient, five for patient_image.
            statements << QStringLiteral("INSERT INTO patient VALUES (%1, %2, %2, %2)").arg(hn, v)
                       << QStringLiteral("INSERT INTO patient_image VALUES (%1, %2, %2, %2, %2, %2)").arg(hn, v)
                       << QStringLiteral("INSERT INTO person_image VALUES (%1, %2, %2)").arg(i + 1).arg(v);
        }
        // A picture whose patient is missing: the name is NULL whatever the type.
        statements << QStringLiteral("INSERT INTO patient_image (hn) VALUES ('999999999')");
        makeDatabase(kDatabase, statements);

        // press() returns once the command has ended, so the grids can be read at once. Exactly
        // one box with the success text shows that no error box came up on the way.
        const QList<SeenBox> boxes = m_form.press("Button1");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        compareWithServer(m_form.grid1(), clinical::kPatientQuery);
        compareWithServer(m_form.grid2(), clinical::kPersonQuery);
    }
};

QTEST_MAIN(TestBadData)
#include "tst_baddata.moc"
