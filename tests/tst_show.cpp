// The Show command through the real window against the real server: both lists with their
// counts, every way of failing, and what each kind of column shows.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "widgets/Application.h"
#include "data/ClinicalQueries.h"
#include "widgets/TDBGrid.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "models/TDataSource.h"
#include "tests/support/Boxes.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

// Runs the command behind Button1 against purpose-built databases and compares the boxes, grids,
// labels and the window's own connection, data set and source with what the server holds. The
// scaffolding databases are made once, before the first test; columnTypes and the long-text test
// build theirs as they go. Each test gets a newly opened window pointed at the fixture server,
// names a database through show(), and reads the outcome from the grids' models for what is
// displayed, or from the data sets behind them for the typed values. A failing Show is judged as
// much by what it leaves alone as by the box it raises.
const QStringList kPatientTables = schema::patientTables();

} // namespace

// Qt Test finds the private slots by name: initTestCase runs once, init and cleanup run around
// each test function and around each row of a _data function, so no test may count on lists
// another one loaded.
class TestShow : public QObject
{
    Q_OBJECT
private:
    // One object for the whole run, but the window in it is opened by init and closed by cleanup.
    Window m_form;

    // Reads the display role, which is the text the grid draws. The typed value behind it comes
    // from the data set's value() instead, and the two differ for NULL, pictures and line breaks.
    // The grid must already have a model.
    QString cell(TDBGrid *grid, int row, int column) const
    {
        return grid->model()->index(row, column).data().toString();
    }
    QStringList headers(TDBGrid *grid) const
    {
        QStringList names;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            names << grid->model()->headerData(c, Qt::Horizontal).toString();
        return names;
    }
    // Types only the database name before pressing the button, so the other fields keep what init
    // or the test put there. Calling it twice in one test therefore switches databases on the same
    // window. The result is the list of boxes that appeared, in which a single box is the normal
    // outcome for success and failure alike.
    QList<SeenBox> show(const QString &database = QStringLiteral("marvo"))
    {
        m_form.type("txtDatabase", database);
        return m_form.press("Button1");
    }

private slots:
    void initTestCase()
    {
        // The note column makes this person_image differ from the other ones, so the titles seen
        // later can only come from this table.
        makeDatabase(QStringLiteral("show_empty"), kPatientTables + QStringList{QStringLiteral("CREATE TABLE person_image (person_id INT, image LONGBLOB, note TEXT)")});
        // seq_1_to_3000 is a table of MariaDB's Sequence engine. LPAD gives hn nine digits, so
        // sorting it as text is also sorting by number and row r holds seq r + 1. The picture is
        // one byte value repeated: seq 257 gives 257 bytes of 0x01. As seq stays below 5000, the
        // modulo never shortens it.
        makeDatabase(QStringLiteral("show_many"), kPatientTables + QStringList{QStringLiteral("CREATE TABLE person_image (person_id INT, image LONGBLOB)"),
                      QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('p', seq), "
                                     "REPEAT(CHAR(seq % 256), seq % 5000), seq, seq, '2024-01-01' FROM seq_1_to_3000"),
                      QStringLiteral("INSERT INTO person_image SELECT seq, NULL FROM seq_1_to_1500")});
        // No person_image here: the patient query succeeds with one row and the person query is
        // the one that fails.
        makeDatabase(QStringLiteral("show_no_person"), kPatientTables + QStringList{
                                                         QStringLiteral("INSERT INTO patient_image VALUES ('1', 'a', NULL, 1, 1, NULL)")});
        // The opposite case: without the patient tables the first of the two queries already
        // fails.
        makeDatabase(QStringLiteral("show_no_patient"), {QStringLiteral("CREATE TABLE person_image (person_id INT)")});
    }
    void init()
    {
        // Opening comes first, since pointAtFixture works on the window that this call creates.
        m_form.open();
        m_form.pointAtFixture();
    }
    void cleanup()
    {
        // Runs after failing Shows too, so a command that leaves its wait cursor set on an error
        // path is caught here.
        QVERIFY(!QApplication::overrideCursor());
        m_form.close();
    }

    void queryTexts()
    {
        // The text is pinned down to its spaces. Tidying most of them would not change the rows,
        // but the two inside the quotes end up in the full name. Those double quotes mark a string
        // only while the server's sql_mode lacks ANSI_QUOTES.
        QCOMPARE(clinical::kPatientQuery.size(), 217);
        QCOMPARE(clinical::kPatientQuery,
                 QStringLiteral("SELECT pimg.hn,CONCAT(pname,fname,\"  \",lname) AS fullname  ,pimg.image,"
                                "pimg.image_name,pimg.width,pimg.height,pimg.capture_date  FROM patient_image   pimg  "
                                "LEFT OUTER JOIN patient p ON pimg.hn=p.hn   ORDER BY pimg.hn "));
        QCOMPARE(clinical::kPersonQuery, QStringLiteral("SELECT * FROM person_image"));
    }

    void bothListsWithTheirCounts()
    {
        const QList<SeenBox> boxes = show();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        QCOMPARE(boxes[0].title, Application::title());
        QCOMPARE(boxes[0].icon, QMessageBox::NoIcon);

        // The expected counts are asked of the server, so rows added to the fixture's tables don't
        // break the comparison.
        const int patients = TestDb::get().query(QStringLiteral("SELECT COUNT(*) FROM patient_image"))->text(0, 0).toInt();
        const int persons = TestDb::get().query(QStringLiteral("SELECT COUNT(*) FROM person_image"))->text(0, 0).toInt();
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QString::number(patients));
        QCOMPARE(m_form.child<QLabel>("lblCount2")->text(), texts::kPersonCaption + QString::number(persons));
        QCOMPARE(m_form.grid1()->model()->rowCount(), patients);
        QCOMPARE(m_form.grid2()->model()->rowCount(), persons);
        QCOMPARE(headers(m_form.grid1()), QStringList({"hn", "fullname", "image", "image_name", "width", "height", "capture_date"}));
        QCOMPARE(headers(m_form.grid2()), QStringList({"person_id", "cid", "image", "image_name", "capture_datetime", "note"}));
        for (TDBGrid *grid : {m_form.grid1(), m_form.grid2()})
            QCOMPARE(grid->currentRow(), 0);

        // Ascending hn; a picture without a patient and a patient with a NULL name part list
        // with an empty full name; the name is joined with two spaces before the last name.
        QStringList hns;
        // The order is checked against a sorted copy, so the test needs no list of the fixture's
        // numbers.
        for (int r = 0; r < patients; ++r)
            hns << cell(m_form.grid1(), r, 0);
        QStringList sorted = hns;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(hns, sorted);
        // indexOf gives -1 for a number that isn't listed, hence the check below before either
        // result is used as a row.
        const int orphan = int(hns.indexOf(QStringLiteral("000000099")));
        const int nullName = int(hns.indexOf(QStringLiteral("000000005")));
        QVERIFY(orphan >= 0 && nullName >= 0);
        // The missing patient makes the joined name columns NULL, and CONCAT with a NULL argument
        // is NULL as a whole. In the cell that looks like an empty string; only IsNullRole tells
        // them apart.
        QVERIFY(m_form.grid1()->model()->index(orphan, 1).data(TDataSource::IsNullRole).toBool());
        QCOMPARE(cell(m_form.grid1(), orphan, 1), QString());
        QCOMPARE(cell(m_form.grid1(), nullName, 1), QString());
        QCOMPARE(cell(m_form.grid1(), 0, 1), QStringLiteral("นายสมชาย  ใจดี"));

        // The window keeps the newest objects: the person list's, over Show's own connection.
        const auto source2 = static_cast<TDBGrid *>(m_form.grid2())->dataSource();
        // Both lists share one connection but have a data set each. The window's adsSet and
        // adsSource end at the second list's, so the first list's data set is reached through its
        // grid.
        QCOMPARE(m_form->adsSource(), source2);
        QCOMPARE(m_form->adsSet(), testing::dataSetOf(source2.get()));
        QCOMPARE(m_form->adsSet()->connection(), m_form->adoConnec());
        QCOMPARE(testing::dataSetOf(m_form.grid1())->connection(), m_form->adoConnec());
    }

    void showAfterConnectOpensItsOwnConnection()
    {
        QCOMPARE(m_form.press("btConnect").size(), 1);
        // Held weakly on purpose: a shared pointer here would keep the old connection alive and
        // the expired() check below could not succeed.
        std::weak_ptr<TADOConnection> connected = m_form->adoConnec();
        QCOMPARE(show().value(0).text, texts::kShowDone);
        QVERIFY(m_form->adoConnec() != connected.lock());
        QVERIFY(connected.expired()); // nothing held it any more
        QVERIFY(m_form->adoConnec()->connected());
    }

    void secondShowReplacesBothLists()
    {
        QCOMPARE(show().size(), 1);
        // Show gives the grids new sources instead of refilling the old ones, so comparing
        // pointers is enough to see that a list was replaced.
        const auto first1 = m_form.grid1()->dataSource(), first2 = m_form.grid2()->dataSource();
        std::weak_ptr<TADODataSet> oldSet = testing::dataSetOf(first1.get());
        QCOMPARE(show().size(), 1);
        QVERIFY(m_form.grid1()->dataSource() != first1);
        QVERIFY(m_form.grid2()->dataSource() != first2);
        QCOMPARE(testing::dataSetOf(m_form.grid1())->connection(), m_form->adoConnec());
    }

    void emptyTablesShowTitlesAndZero()
    {
        QCOMPARE(show(QStringLiteral("show_empty")).value(0).text, texts::kShowDone);
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QStringLiteral("0"));
        QCOMPARE(m_form.child<QLabel>("lblCount2")->text(), texts::kPersonCaption + QStringLiteral("0"));
        QCOMPARE(m_form.grid1()->model()->rowCount(), 0);
        // The titles come from the result's columns, not from its rows: the query selects seven,
        // and they are there without a single record.
        QCOMPARE(headers(m_form.grid1()).size(), 7);
        QCOMPARE(headers(m_form.grid2()), QStringList({"person_id", "image", "note"}));
        // With no record there is nothing to stand on, whereas a filled list starts on row 0.
        QCOMPARE(m_form.grid2()->currentRow(), -1);
    }

    void tablesLargerThanAnyFetchBlock()
    {
        QCOMPARE(show(QStringLiteral("show_many")).value(0).text, texts::kShowDone);
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QStringLiteral("3000"));
        QCOMPARE(m_form.child<QLabel>("lblCount2")->text(), texts::kPersonCaption + QStringLiteral("1500"));
        // dataSetOf returns a shared pointer, which is a temporary here. The reference is good
        // only while the list on show keeps its data set, so no other Show may run before the loop
        // ends.
        const auto &ds = *testing::dataSetOf(m_form.grid1());
        // The first and last rows, and both sides of 256 and 1024, where reading in blocks would
        // most likely skip or repeat a record.
        for (int r : {0, 255, 256, 1023, 1024, 2999}) {
            const int seq = r + 1;
            QCOMPARE(ds.text(r, 0), QStringLiteral("%1").arg(seq, 9, 10, QLatin1Char('0')));
            // Row 255 is seq 256, whose picture is 256 zero bytes: code that took the data for a C
            // string would report length 0. Row 2999 is seq 3000, with 3000 bytes of 0xB8.
            QCOMPARE(ds.raw(r, 2).size(), seq % 5000);
            QCOMPARE(ds.bytes(r, 2), QByteArray(seq % 5000, char(seq % 256)));
            QCOMPARE(ds.value(r, 4).toLongLong(), seq);
        }
    }

    void personTableMissing()
    {
        // A successful Show first, so that the failing one has an older person list to leave in
        // place.
        QCOMPARE(show().size(), 1);
        const auto oldPerson = m_form.grid2()->dataSource();
        const QList<SeenBox> boxes = show(QStringLiteral("show_no_person"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text, texts::showFailed(QStringLiteral("show_no_person")));
        // The patient list shows its new result; the person list is as it was.
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QStringLiteral("1"));
        QCOMPARE(m_form.grid1()->model()->rowCount(), 1);
        QCOMPARE(m_form.grid2()->dataSource(), oldPerson);
        QVERIFY(m_form.child<QLabel>("lblCount2")->text().startsWith(texts::kPersonCaption));
        // By the time the person query fails, the window already holds the new data set and
        // source. They are inactive and belong to neither grid, so code using adsSet after a
        // failure must check active().
        QVERIFY(m_form->adsSet() != testing::dataSetOf(m_form.grid1()));
        QVERIFY(!m_form->adsSet()->active());
        QVERIFY(m_form->adsSource() != oldPerson);
    }

    void patientTableMissingChangesNeitherList()
    {
        const QList<SeenBox> boxes = show(QStringLiteral("show_no_patient"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::showFailed(QStringLiteral("show_no_patient")));
        // The window is new and the first query failed, so the grids never received a model and
        // the labels still have their initial texts.
        QVERIFY(!m_form.grid1()->model());
        QVERIFY(!m_form.grid2()->model());
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), QStringLiteral("lblCount1"));
        QCOMPARE(m_form.child<QLabel>("lblCount2")->text(), QStringLiteral("lblCount2"));
        // The connection Show opened stays open.
        QVERIFY(m_form->adoConnec()->connected());
    }

    void unreachableServerIsOneBox()
    {
        // Nothing is expected to listen on port 1, so the connection attempt itself fails.
        m_form.child<QLineEdit>("txtPort")->setText(QStringLiteral("1"));
        const QList<SeenBox> boxes = show();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::showFailed(QStringLiteral("marvo")));
        // The data set is still null, as the failure came before one was stored in the window.
        QVERIFY(!m_form->adsSet());
    }

    void dataSourceModel()
    {
        auto ds = std::make_shared<TADODataSet>();
        ds->setConnection(TestDb::get().root());
        ds->setCommandText(clinical::kPatientQuery);
        ds->open();
        TDataSource source;
        // The tester is attached while the source is still empty, so it also watches the changes
        // made by each setDataSet below. In QtTest mode a broken model rule counts as a test
        // failure.
        QAbstractItemModelTester tester(&source, QAbstractItemModelTester::FailureReportingMode::QtTest);
        source.setDataSet(ds);
        QCOMPARE(source.rowCount(), int(ds->recordCount()));
        QCOMPARE(source.flags(source.index(0, 0)) & Qt::ItemIsEditable, Qt::NoItemFlags);
        // Taking the data set away must empty the model, and giving the same one back must restore
        // it without another open().
        source.setDataSet(nullptr);
        QCOMPARE(source.rowCount(), 0);
        source.setDataSet(ds);
        QCOMPARE(source.columnCount(), 7);
    }

    // Whatever the person table holds, every cell shows a sensible text and the typed value.
    void columnTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("rightAligned");
        // The literal is pasted into the INSERT as it stands, so it brings its own SQL quotes. The
        // shown text is for the cell, the value for the data set.
        auto row = [](const char *name, QString type, QString literal, QString shown, QVariant value, bool right) {
            QTest::newRow(name) << type << literal << shown << value << right;
        };
        row("TINYINT min", "TINYINT", "-128", "-128", qlonglong(-128), true);
        row("TINYINT UNSIGNED max", "TINYINT UNSIGNED", "255", "255", qulonglong(255), true);
        // The limit comes from numeric_limits because C++ reads -9223372036854775808 as a minus
        // applied to a number too large for the signed type.
        row("BIGINT min", "BIGINT", "-9223372036854775808", "-9223372036854775808",
            qlonglong(std::numeric_limits<qlonglong>::min()), true);
        row("BIGINT UNSIGNED max", "BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615",
            qulonglong(std::numeric_limits<qulonglong>::max()), true);
        row("BIT(1)", "BIT(1)", "b'1'", "1", true, false);
        // The twelve bits 1010 0000 0001 are 0xA01, held in two bytes, 0x0A and 0x01. BIT(1) above
        // is a bool instead.
        row("BIT(12)", "BIT(12)", "b'101000000001'", "0x0A01", QByteArray("\x0a\x01", 2), false);
        // Twenty digits are more than a double can keep, so the value stays text, yet it is
        // aligned as a number.
        row("DECIMAL kept exact", "DECIMAL(20,6)", "-12345678901234.123456", "-12345678901234.123456",
            QStringLiteral("-12345678901234.123456"), true);
        row("FLOAT", "FLOAT", "3.14159", "3.14159", 3.14159, true);
        row("DOUBLE", "DOUBLE", "2.718281828459045", "2.718281828459045", 2.718281828459045, true);
        row("DATE", "DATE", "'2024-01-02'", "2024-01-02", QDate(2024, 1, 2), false);
        // QDate has no year, month or day zero, so the value falls back to the server's text.
        row("zero DATE", "DATE", "'0000-00-00'", "0000-00-00", QStringLiteral("0000-00-00"), false);
        // QTime covers a single day and no negative times, so this one remains text as well.
        row("TIME past a day", "TIME", "'-838:59:59'", "-838:59:59", QStringLiteral("-838:59:59"), false);
        row("DATETIME", "DATETIME", "'2024-01-02 03:04:05'", "2024-01-02 03:04:05",
            QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), false);
        // The cell shows all six decimals, while QDateTime stops at milliseconds: .123456 becomes
        // 123.
        row("DATETIME(6)", "DATETIME(6)", "'2024-01-02 03:04:05.123456'", "2024-01-02 03:04:05.123456",
            QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 123)), false);
        row("zero DATETIME", "DATETIME", "'0000-00-00 00:00:00'", "0000-00-00 00:00:00",
            QStringLiteral("0000-00-00 00:00:00"), false);
        row("TIMESTAMP", "TIMESTAMP NULL", "'2024-01-02 03:04:05'", "2024-01-02 03:04:05",
            QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), false);
        row("YEAR", "YEAR", "2024", "2024", qulonglong(2024), true);
        row("CHAR Thai", "CHAR(10)", "'ข้อความ'", "ข้อความ", QStringLiteral("ข้อความ"), false);
        row("VARCHAR emoji", "VARCHAR(10)", "'😀x'", "😀x", QStringLiteral("😀x"), false);
        // The bytes 63 61 66 e9 are "café" in latin1; in UTF-8 a lone e9 would be invalid, so this
        // shows that the column's character set is converted.
        row("latin1", "VARCHAR(10) CHARACTER SET latin1", "CONVERT(x'636166e9' USING latin1)", "café",
            QStringLiteral("café"), false);
        // The server turns the \n of the SQL string into a real line break. The cell shows a space
        // for it, the value keeps it.
        row("TEXT with a line break", "TEXT", "'a\\nb'", "a b", QStringLiteral("a\nb"), false);
        // The length is passed explicitly because the first byte is zero and would otherwise end
        // the data.
        row("BINARY", "BINARY(4)", "x'00010203'", "0x00010203", QByteArray("\x00\x01\x02\x03", 4), false);
        // The person list's first BLOB column holds its pictures.
        row("empty BLOB", "BLOB", "x''", "Empty picture", QByteArray(""), false);
        row("ENUM", "ENUM('a','b')", "'b'", "b", QStringLiteral("b"), false);
        row("SET", "SET('x','y')", "'x,y'", "x,y", QStringLiteral("x,y"), false);
        row("JSON", "JSON", "'{\"a\": [1, 2]}'", "{\"a\": [1, 2]}", QStringLiteral("{\"a\": [1, 2]}"), false);
        // The alignment follows the column's type, not its content: an INT column stays
        // right-aligned for a NULL.
        row("NULL", "INT", "NULL", "", QVariant(), true);
    }
    void columnTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, literal);
        QFETCH(QString, shown);
        QFETCH(QVariant, value);
        QFETCH(bool, rightAligned);
        // The table is built anew for each row of the data, with the tested type as column 1 after
        // id, which is why the checks below read index (0, 1).
        makeDatabase(QStringLiteral("show_types"), kPatientTables + QStringList{QStringLiteral("CREATE TABLE person_image (id INT, v %1)").arg(type),
                      QStringLiteral("INSERT INTO person_image VALUES (1, %1)").arg(literal)});
        QCOMPARE(show(QStringLiteral("show_types")).value(0).text, texts::kShowDone);
        const QModelIndex index = m_form.grid2()->model()->index(0, 1);
        QCOMPARE(index.data().toString(), shown);
        const QVariant got = testing::dataSetOf(m_form.grid2())->value(0, 1);
        QCOMPARE(got, value);
        const auto align = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        QCOMPARE(bool(align & Qt::AlignRight), rightAligned);
    }

    void longTextIsCutInTheCellAndWholeInTheTip()
    {
        // U+0E01 is one QChar but three bytes in UTF-8, so the text is 300 characters and 900
        // bytes long. A limit counted in bytes would cut it at a different place.
        const QString longText = QString(300, QChar(0x0E01));
        makeDatabase(QStringLiteral("show_long"), kPatientTables + QStringList{QStringLiteral("CREATE TABLE person_image (v TEXT)"),
                      QStringLiteral("INSERT INTO person_image VALUES ('%1')").arg(longText)});
        QCOMPARE(show(QStringLiteral("show_long")).value(0).text, texts::kShowDone);
        const QModelIndex index = m_form.grid2()->model()->index(0, 0);
        // The ellipsis is added after kMaxCellText characters, so a cut cell is one character
        // longer than the limit.
        QCOMPARE(index.data().toString(), longText.left(TDataSource::kMaxCellText) + QChar(0x2026));
        QCOMPARE(index.data(Qt::ToolTipRole).toString(), longText);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestShow)
#include "tst_show.moc"
