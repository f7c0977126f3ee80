// What a daily user reaches for, through the real window against the real server, by keyboard
// and mouse: the servers used before offered again (never the password), finding a row as one
// types, sorting by a click on a column's header, the report as an Excel workbook (read back by
// openpyxl, from the window and from orvane-check), the keys listed by F1, and F8 saying when
// there is no further problem row.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "models/PictureDataSource.h"
#include "models/ProblemFilter.h"
#include "tests/support/IndependentDecoders.h"
#include "tests/support/SamplePictures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "tests/support/Workbook.h"
#include "ui/ConnectionHistory.h"
#include "ui/OrvaneUnit.h"
#include "widgets/GridFind.h"
#include "widgets/PictureListTools.h"
#include "widgets/TDBGrid.h"
#include "widgets/TDBImage.h"

using namespace testing;

namespace {

// Thai letters and a plain ASCII tail together. A settings file may write Thai letters as escapes,
// and then a search for the whole password would miss it; so the test that reads the file looks
// for the whole and for the tail.
const QString kSecret = QStringLiteral("Pw-ทดสอบ-9f3k");
// The order counts: texts are collected in it and compared by position, and index 5 is taken as
// the password field. A new field put before the last one moves that index.
const char *const kFields[] = {"txtServer", "txtDatabase", "txtPort", "txtDBType", "txtUsername", "txtPassword"};

// Gives bytes as an SQL hex literal, so that no quoting is needed: the two bytes 0x89 0x50 become
// X'8950'. A null array becomes NULL, while an array that is empty but not null becomes X'', a
// value of length 0. The two get different verdicts, so they must not be mixed up.
QString sqlBytes(const QByteArray &bytes)
{
    return bytes.isNull() ? QStringLiteral("NULL") : QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

} // namespace

// The database is made once in initTestCase and then only read, so its six patient rows serve
// every expected order below. What changes from test to test is the window and the settings file:
// init removes the file before each test, cleanup destroys the window after it. A test calls
// openWindow first, then showLists if it needs rows in the grids. The expected numbers are the
// last digits of hn, not row positions.
class TestEveryday : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;
    std::unique_ptr<TFormOrvane> m_form;

    // Searches below the present window, so it needs openWindow first. A pointer got from it is
    // dead once m_form is reset or replaced, and has to be fetched again from the new window.
    template<typename T = QWidget>
    T *w(const char *name) const
    {
        return child<T>(m_form.get(), name);
    }
    // The patient list. Everything built on this, from shown and current to clickHeader and find,
    // concerns this list alone; the person list is only waited for.
    TDBGrid *grid() const { return w<TDBGrid>("DBGrid1"); }
    PictureListTools *tools() const { return grid()->findChild<PictureListTools *>(); }
    GridFind *find() const { return tools()->find(); }
    // QSettings puts a user's ini file at path/organization/application.ini. This has to agree
    // with the path set in initTestCase, or init would remove nothing and servers would carry over
    // from one test to the next.
    QString settingsFile() const { return m_tmp.filePath(QStringLiteral("config/Orvane/orvane.ini")); }
    ConnectionHistory *history() const { return m_form->findChild<ConnectionHistory *>(); }

    // The hn of each row as the grid shows them, by the last digit ("000000004" is 4).
    QList<int> shown() const
    {
        // Read from the model in its present order, so sorting and filtering both show in the
        // result. One digit is enough because the six keys differ in their last one.
        QList<int> rows;
        for (int r = 0; r < grid()->model()->rowCount(); ++r)
            rows << grid()->model()->index(r, 0).data().toString().right(1).toInt();
        return rows;
    }
    QString current() const { return grid()->model()->index(grid()->currentRow(), 0).data().toString(); }
    // The cast chooses the overload of keyClick that takes a Qt::Key; there is another for a char.
    void key(QWidget *to, int key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(to, Qt::Key(key), modifiers); }
    // Typed key by key, Thai as a Thai keyboard sends it: a key event with the character's text.
    static void typeText(QWidget *to, const QString &text)
    {
        // Goes by UTF-16 units, and each Thai letter or vowel sign is one unit. A character
        // outside the basic plane would be sent as two halves.
        for (const QChar c : text) {
            // keyClick takes a char, which can't hold Thai. Other characters therefore go as a
            // press and release with no known key, and the field inserts the text the event
            // carries.
            if (c.unicode() < 0x80) {
                QTest::keyClick(to, c.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Press, to, Qt::Key_unknown, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, to, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
    }
    // Replaces a field's text as a user does: everything selected, then typed over.
    void typeInto(const char *field, const QString &text)
    {
        // Typing rather than setText, because a completer reacts to keys and not to text set by
        // code. The first character replaces the selection. An empty text would type nothing and
        // leave the old one, and the comparison would then fail.
        auto *f = w<QLineEdit>(field);
        f->setFocus();
        key(f, Qt::Key_A, Qt::ControlModifier);
        typeText(f, text);
        QCOMPARE(f->text(), text);
    }
    void openWindow()
    {
        // The new window is built before the assignment destroys the old one. A test that wants
        // the first gone before the second reads the settings calls m_form.reset() itself.
        m_form = std::make_unique<TFormOrvane>();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // Keys go to the active window; on a display without a window manager, only once asked.
        m_form->activateWindow();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }
    void showLists()
    {
        // Set directly, so that no list of servers pops up over the window. The user name and
        // password stay as the window starts with them.
        w<QLineEdit>("txtServer")->setText(QStringLiteral("127.0.0.1"));
        w<QLineEdit>("txtPort")->setText(QString::number(TestDb::get().port));
        w<QLineEdit>("txtDatabase")->setText(QStringLiteral("everyday"));
        // value(0) gives a default box when none came up, so the comparison fails with a readable
        // message where an index would be out of range.
        QCOMPARE(closingBoxes([this] { w<QPushButton>("Button1")->click(); }).value(0).text, QStringLiteral("Show Done"));
        // Rows are there as soon as the lists are shown, but their verdicts come from the check.
        // F7, F8 and the sort by verdict would give changing results if a test began before it had
        // ended.
        for (const char *g : {"DBGrid1", "DBGrid2"})
            QVERIFY(waitForCheck(w<TDBGrid>(g)));
        // The message box took the activation with it; without this the keys that follow might
        // find no active window.
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        grid()->setFocus();
        // The expected results of finding and of F8 count from the first row.
        grid()->setCurrentIndex(grid()->model()->index(0, 0));
    }
    // Finds the column by its caption, so the tests don't depend on the order of columns, and
    // clicks it as a user would. With the current row given to scrollTo, the view need move only
    // sideways.
    void clickHeader(const QString &name)
    {
        QHeaderView *header = grid()->horizontalHeader();
        int column = -1;
        for (int c = 0; c < header->count(); ++c)
            if (grid()->model()->headerData(c, Qt::Horizontal).toString() == name)
                column = c;
        QVERIFY2(column >= 0, qPrintable(name));
        // A column out of view has a position outside the viewport, and a click there would not
        // reach it.
        grid()->scrollTo(grid()->model()->index(grid()->currentRow(), column));
        // The middle of the section, away from its edges, where a press would resize the column. A
        // section at 200 that is 80 wide is clicked at 240.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        // The new order need not be there when the click returns; reading the rows sooner could
        // give the old one.
        QTRY_VERIFY(!grid()->sortPending());
    }
    // QVERIFY returns without a value, so it can't be used in a function that returns one. This
    // helper and reportDialog stop the whole run with qFatal instead. The button is found by its
    // role, whatever its label says.
    static QAbstractButton *saveButton(QFileDialog *dialog)
    {
        auto *box = dialog->findChild<QDialogButtonBox *>();
        if (!box || !box->button(QDialogButtonBox::Save))
            qFatal("the dialog has no Save button");
        return box->button(QDialogButtonBox::Save);
    }
    // Relies on the dialog being shown without blocking: were it run with exec(), the key press
    // would not return until the dialog had closed, and no test could work in it.
    QFileDialog *reportDialog()
    {
        QApplication::setActiveWindow(m_form.get());
        grid()->setFocus();
        key(grid(), Qt::Key_E, Qt::ControlModifier);
        auto *dialog = m_form->findChild<QFileDialog *>(QStringLiteral("reportDialog"));
        if (!dialog || !dialog->isVisible())
            qFatal("Ctrl+E brought up no dialog");
        return dialog;
    }
    // Visibility is asked for too, since a closed box can still be among the top-level widgets.
    static bool anyBoxOpen()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(top) && top->isVisible())
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Must come before the first window. A QSettings object made earlier keeps its old path,
        // and the tests would read and change the user's own settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_tmp.filePath(QStringLiteral("config")));
        const QByteArray png = samples::encode(samples::scene(80, 60), "PNG");
        // The first half keeps the signature and the header with the size, so it is still
        // recognisable as a PNG and only its data ends too soon.
        const QByteArray cut = png.left(png.size() / 2);
        // Other decoders judge the samples first. The verdicts expected of the window then don't
        // rest on the window's own decoding.
        QVERIFY2(independent::damaged(cut, m_tmp.path(), QStringLiteral("cut")), "pngcheck should find it cut");
        // Stored twice: for 000000003 with 100 by 100 beside it, which differs from the real 64 by
        // 48, and for 000000006 with the right size. The same bytes thus give "stored size
        // differs" once and "fine" once.
        const QByteArray jpeg = samples::encode(samples::scene(64, 48), "JPEG");
        QVERIFY(!independent::damaged(jpeg, m_tmp.path(), QStringLiteral("jpeg")));
        // Two fine, NULL, a stored size that differs, damaged, empty; Thai names whose order is
        // not their bytes' (a leading vowel), one without a patient.
        const QStringList statements = {
            QStringLiteral("CREATE TABLE patient (hn VARCHAR(9), pname VARCHAR(25), fname VARCHAR(100), lname VARCHAR(100))"),
            QStringLiteral("CREATE TABLE patient_image (hn VARCHAR(9), image_name VARCHAR(150), image LONGBLOB, width INT, "
                           "height INT, capture_date DATE)"),
            QStringLiteral("CREATE TABLE person_image (person_id INT, photo LONGBLOB, image_name VARCHAR(150))"),
            QStringLiteral("INSERT INTO patient VALUES ('000000001', '', 'สมชาย', 'ใจดี'), ('000000002', '', 'เกศินี', 'มีสุข'), "
                           "('000000003', 'Mr.', 'John', 'Smith'), ('000000004', '', 'ขจร', 'ศรีสุข'), "
                           "('000000006', '', 'กมล', 'รักไทย')"),
            QStringLiteral("INSERT INTO patient_image VALUES ('000000001', 'a.png', %1, 80, 60, '2024-03-01'), "
                           "('000000002', 'B.jpg', NULL, NULL, NULL, '2023-12-31'), "
                           "('000000003', 'c.jpg', %2, 100, 100, '2024-01-15'), "
                           "('000000004', 'Cut.PNG', %3, 80, 60, NULL), "
                           "('000000005', 'e.jpg', '', NULL, NULL, '2022-06-30'), "
                           "('000000006', 'ภาพ f.jpg', %2, 64, 48, '2024-03-01')")
                .arg(sqlBytes(png), sqlBytes(jpeg), sqlBytes(cut)),
            QStringLiteral("INSERT INTO person_image VALUES (7, %1, 'คน.png'), (8, NULL, NULL)").arg(sqlBytes(png)),
        };
        makeDatabase(QStringLiteral("everyday"), statements);
        // A user of its own, with a password that no other setting could hold by chance.
        TestDb::get().exec(QStringLiteral("DROP USER IF EXISTS 'everyday_reader'@'127.0.0.1'"));
        // The DROP before this clears a user left by a run that was broken off, since CREATE USER
        // fails on a name already there. SELECT is the only right granted.
        TestDb::get().exec(QStringLiteral("CREATE USER 'everyday_reader'@'127.0.0.1' IDENTIFIED BY '%1'").arg(kSecret));
        TestDb::get().exec(QStringLiteral("GRANT SELECT ON everyday.* TO 'everyday_reader'@'127.0.0.1'"));
    }
    void cleanupTestCase() { TestDb::get().exec(QStringLiteral("DROP USER IF EXISTS 'everyday_reader'@'127.0.0.1'")); }
    void init() { QFile::remove(settingsFile()); }
    // Runs after a failed test as well, so no window, dialog or timer of one test reaches into the
    // next.
    void cleanup() { m_form.reset(); }

    // Connected once, the server is offered again in a new window and fills the rest as it
    // was used; the fields start as designed all the same, and the file never holds the password.
    void serversOfferedAgainNeverThePassword()
    {
        openWindow();
        QStringList designed;
        for (const char *f : kFields)
            designed << w<QLineEdit>(f)->text();
        QVERIFY(history()->servers().isEmpty());

        typeInto("txtServer", QStringLiteral("127.0.0.1"));
        typeInto("txtPort", QString::number(TestDb::get().port));
        typeInto("txtDatabase", QStringLiteral("everyday"));
        typeInto("txtUsername", QStringLiteral("everyday_reader"));
        typeInto("txtPassword", kSecret);
        auto *connect = w<QPushButton>("btConnect");
        QList<SeenBox> boxes = closingBoxes([connect] { QTest::mouseClick(connect, Qt::LeftButton); });
        QCOMPARE(boxes.value(0).text, QStringLiteral("Connected to databse \"everyday\"."));
        // Another server, noted as a connection to it would note it.
        typeInto("txtServer", QStringLiteral("db.ward.example"));
        typeInto("txtDatabase", QStringLiteral("ward"));
        typeInto("txtPort", QStringLiteral("3307"));
        typeInto("txtUsername", QStringLiteral("reader"));
        // Notes what the fields hold now, without connecting; the made-up host is never contacted.
        history()->remember();
        QCOMPARE(history()->servers(), QStringList({"db.ward.example", "127.0.0.1"}));

        QFile file(settingsFile());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(settingsFile()));
        const QByteArray stored = file.readAll();
        QVERIFY(stored.contains("127.0.0.1") && stored.contains("everyday") && stored.contains("3307"));
        QVERIFY2(!stored.contains(kSecret.toUtf8()) && !stored.contains(QStringLiteral("9f3k").toUtf8()), stored.constData());
        // Compared in lower case, so that an entry named for the password would be noticed however
        // it is written, even one with an empty value.
        QVERIFY(!stored.toLower().contains("password"));

        // With the first window gone, the second can know the servers only from the file.
        m_form.reset();
        openWindow();
        QStringList initial;
        for (const char *f : kFields)
            initial << w<QLineEdit>(f)->text();
        // Having servers to offer must not fill in the last one used: all six fields, in the order
        // of kFields, start as they did with no history.
        QCOMPARE(initial, designed);

        // Typed in part, the server is offered; Down and Enter choose it.
        auto *server = w<QLineEdit>("txtServer");
        typeInto("txtServer", QStringLiteral("127"));
        QCompleter *completer = server->completer();
        QVERIFY(completer);
        QTRY_VERIFY(completer->popup()->isVisible());
        QCOMPARE(completer->completionCount(), 1);
        // The keys go to the popup, since an open popup has the keyboard.
        key(completer->popup(), Qt::Key_Down);
        key(completer->popup(), Qt::Key_Return);
        QTRY_VERIFY(!completer->popup()->isVisible());
        // Enter chose the server; it pressed nothing else.
        QVERIFY(!m_form->commandRunning());
        QCOMPARE(server->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(w<QLineEdit>("txtDatabase")->text(), QStringLiteral("everyday"));
        QCOMPARE(w<QLineEdit>("txtPort")->text(), QString::number(TestDb::get().port));
        QCOMPARE(w<QLineEdit>("txtUsername")->text(), QStringLiteral("everyday_reader"));
        // The other fields were filled from the history, but the password keeps its starting text
        // and has to be typed again.
        QCOMPARE(w<QLineEdit>("txtPassword")->text(), designed[5]);

        // Down in the field offers every server, the last used first; a click chooses.
        server->setFocus();
        key(server, Qt::Key_Down);
        QTRY_VERIFY(completer->popup()->isVisible());
        QCOMPARE(completer->completionCount(), 2);
        QAbstractItemView *popup = completer->popup();
        const QModelIndex first = popup->model()->index(0, 0);
        QCOMPARE(first.data().toString(), QStringLiteral("db.ward.example"));
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(first).center());
        QTRY_COMPARE(w<QLineEdit>("txtDatabase")->text(), QStringLiteral("ward"));
        QCOMPARE(w<QLineEdit>("txtPort")->text(), QStringLiteral("3307"));
        QCOMPARE(w<QLineEdit>("txtUsername")->text(), QStringLiteral("reader"));
    }

    // Only a connection that opened is noted.
    void failedConnectionIsNotRemembered()
    {
        openWindow();
        typeInto("txtServer", QStringLiteral("127.0.0.1"));
        // A port on which no database server is expected, so the attempt fails on the machine
        // itself, with no other host involved.
        typeInto("txtPort", QStringLiteral("1"));
        const QList<SeenBox> boxes = press(m_form.get(), "btConnect");
        // Compared first because a failed comparison leaves the test, and boxes[0] is then never
        // read from an empty list.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY(history()->servers().isEmpty());
    }

    void forgottenFromTheServerFieldsMenu()
    {
        openWindow();
        typeInto("txtServer", QStringLiteral("db.ward.example"));
        history()->remember();
        QCOMPARE(history()->servers().size(), 1);
        auto *server = w<QLineEdit>("txtServer");
        const QPoint at = server->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, server->mapToGlobal(at));
        // sendEvent delivers at once, so the menu is already the active popup on the next line,
        // and the event can live on the stack.
        QApplication::sendEvent(server, &event);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu && menu->isVisible());
        QAction *forget = nullptr;
        // Looked up by object name; the wording is checked apart from that.
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String("actForgetServers"))
                forget = a;
        QVERIFY(forget && forget->isEnabled());
        QCOMPARE(forget->text(), QStringLiteral("Forget the servers used before"));
        // The field's own entries stay above it.
        QVERIFY(menu->actions().size() > 3);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(forget).center());
        QVERIFY(history()->servers().isEmpty());
        QFile file(settingsFile());
        // Either outcome is right: the file may be gone, or be there without the server.
        QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("db.ward.example"));
        // The completer has its own model. If it kept its rows, the open window would go on
        // offering a forgotten server.
        QCOMPARE(server->completer()->model()->rowCount(), 0);
    }

    // Typed into the find bar, the first match from the row the search began at; F3 the next,
    // going round at the end, Shift+F3 the previous.
    void findAsTheUserTypes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("visited"); // on typing, after F3, F3, Shift+F3
        QTest::addColumn<QString>("status");
        // With a single match, F3 and Shift+F3 go round to the same row.
        QTest::newRow("a key") << "000000004" << QStringList{"4", "4", "4", "4"} << "1 row matches";
        // The row the search begins at counts as well: every key matches, and typing stays on 1.
        // F3 then gives 2 and 3, Shift+F3 goes back to 2.
        QTest::newRow("part of every key") << "0000000" << QStringList{"1", "2", "3", "2"} << "6 rows match";
        QTest::newRow("a Thai name across the double space")
            << QStringLiteral("กมล รักไทย") << QStringList{"6", "6", "6", "6"} << "1 row matches";
        // Stored as "Smith", so letter case must not matter.
        QTest::newRow("a name in another case") << "SMITH" << QStringList{"3", "3", "3", "3"} << "1 row matches";
        // Matches are 2, 3, 5 and 6. Starting from 1, typing reaches 2, F3 gives 3 and then 5,
        // passing over Cut.PNG in row 4, and Shift+F3 returns to 3.
        QTest::newRow("file names, going round") << "jpg" << QStringList{"2", "3", "5", "3"} << "4 rows match";
        // Without a match the current row stays where it was, for F3 as well.
        QTest::newRow("nothing") << "zzz" << QStringList{"1", "1", "1", "1"} << "No row matches";
    }
    void findAsTheUserTypes()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, visited);
        QFETCH(QString, status);
        openWindow();
        showLists();
        key(grid(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit *field = find()->field();
        QVERIFY(find()->isVisible());
        QCOMPARE(QApplication::focusWidget(), field);
        typeText(field, text);
        // The search may still be going on when the last key has been sent; the current row counts
        // only once it is ready.
        QTRY_VERIFY(find()->ready());
        QStringList seen{current().right(1)};
        key(field, Qt::Key_F3);
        QTRY_VERIFY(find()->ready());
        seen << current().right(1);
        key(field, Qt::Key_F3);
        seen << current().right(1);
        key(field, Qt::Key_F3, Qt::ShiftModifier);
        seen << current().right(1);
        QCOMPARE(seen, visited);
        QCOMPARE(find()->status(), status);
    }

    // The row found is the grid's current row: the picture view shows it, Escape leaves it
    // there; with only the problem rows shown, only they are found.
    void foundRowStaysAndFollowsTheFilter()
    {
        openWindow();
        showLists();
        key(grid(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit *field = find()->field();
        // Lower case, to find "Cut.PNG".
        typeText(field, QStringLiteral("cut"));
        QTRY_COMPARE(current(), QStringLiteral("000000004"));
        // Waited for, because the picture view may follow the current row a little later.
        QTRY_COMPARE(w<TDBImage>("DBImage1")->message(), QStringLiteral("Damaged picture"));
        key(field, Qt::Key_Escape);
        QVERIFY(!find()->isVisible());
        QCOMPARE(QApplication::focusWidget(), grid());
        QCOMPARE(current(), QStringLiteral("000000004"));
        // F3 from the grid goes on with the same text, the bar staying closed.
        grid()->setCurrentIndex(grid()->model()->index(0, 0));
        key(grid(), Qt::Key_F3);
        QTRY_COMPARE(current(), QStringLiteral("000000004"));
        QVERIFY(!find()->isVisible());

        grid()->setFocus();
        key(grid(), Qt::Key_F7);
        // The rows with a problem: NULL, a differing size, damaged and empty. 1 and 6 are fine and
        // hidden.
        QCOMPARE(shown(), QList<int>({2, 3, 4, 5}));
        key(grid(), Qt::Key_F, Qt::ControlModifier);
        // The old text comes back selected, so the next typing replaces it; otherwise the search
        // would be for "cutjpg".
        QCOMPARE(field->selectedText(), field->text());
        typeText(field, QStringLiteral("jpg"));
        QTRY_VERIFY(find()->ready());
        // Four file names contain jpg, but 000000006 is fine and hidden by the filter, which
        // leaves 2, 3 and 5.
        QCOMPARE(find()->status(), QStringLiteral("3 rows match"));
        QStringList seen;
        for (int i = 0; i < 4; ++i) {
            // Enter goes on to the next match. That the first one gives 2 means typing had stopped
            // at 5, the first match after 4, and the search went round.
            key(field, Qt::Key_Return);
            seen << current().right(1);
        }
        QCOMPARE(seen, QStringList({"2", "3", "5", "2"}));
    }

    // A click on a header sorts by it, again the other way, a third time the list's own order;
    // numbers and dates by value, NULL first. The current record stays current, and the
    // picture view with it.
    void sortByClickingTheHeader_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QList<int>>("ascending");
        QTest::addColumn<QList<int>>("descending");
        // 2 and 5 have no width, 6 has 64, 1 and 4 have 80, 3 has 100. Equal values keep the
        // list's own order both ways, so descending is 3, 1, 4, 6, 2, 5 and not the ascending list
        // read backwards.
        QTest::newRow("numbers") << "width" << QList<int>{2, 5, 6, 1, 4, 3} << QList<int>{3, 1, 4, 6, 2, 5};
        // 4 has no date. 1 and 6 share one, and stay in that order in both directions.
        QTest::newRow("dates") << "capture_date" << QList<int>{4, 5, 2, 3, 1, 6} << QList<int>{1, 6, 3, 2, 5, 4};
        QTest::newRow("keys") << "hn" << QList<int>{1, 2, 3, 4, 5, 6} << QList<int>{6, 5, 4, 3, 2, 1};
    }
    void sortByClickingTheHeader()
    {
        QFETCH(QString, column);
        QFETCH(QList<int>, ascending);
        QFETCH(QList<int>, descending);
        openWindow();
        showLists();
        // A row that moves: by width it goes from index 3 to index 4. This shows that the record
        // is kept, not the row number.
        grid()->setCurrentIndex(grid()->model()->index(3, 0));
        QCOMPARE(current(), QStringLiteral("000000004"));
        QHeaderView *header = grid()->horizontalHeader();
        auto *count = w<QLabel>("lblCount1");
        const QString caption = count->text();

        clickHeader(column);
        QCOMPARE(shown(), ascending);
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(current(), QStringLiteral("000000004"));
        // The view holds a row number, which must change with the order, or it would show another
        // record's picture.
        QCOMPARE(w<TDBImage>("DBImage1")->row(), grid()->currentRow());
        QTRY_COMPARE(w<TDBImage>("DBImage1")->message(), QStringLiteral("Damaged picture"));
        QVERIFY2(count->toolTip().contains(QStringLiteral("Sorted by %1, lowest first").arg(column)), qPrintable(count->toolTip()));

        clickHeader(column);
        QCOMPARE(shown(), descending);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(current(), QStringLiteral("000000004"));
        QCOMPARE(w<TDBImage>("DBImage1")->row(), grid()->currentRow());

        clickHeader(column);
        QCOMPARE(shown(), QList<int>({1, 2, 3, 4, 5, 6}));
        QVERIFY(!header->isSortIndicatorShown());
        QCOMPARE(current(), QStringLiteral("000000004"));
        QCOMPARE(w<TDBImage>("DBImage1")->row(), grid()->currentRow());
        QCOMPARE(w<TDBImage>("DBImage1")->message(), QStringLiteral("Damaged picture"));
        QVERIFY(!count->toolTip().contains(QStringLiteral("Sorted by")));
        // The sort is told in the tool tip alone; the label keeps its text.
        QCOMPARE(count->text(), caption);
    }

    // Thai names in Thai order (a leading vowel sorts after its consonant), NULL first; by
    // verdict and a column at once, the verdict comes first.
    void thaiNamesAndVerdictsTogether()
    {
        openWindow();
        showLists();
        clickHeader(QStringLiteral("fullname"));
        QList<int> thai = shown();
        QCOMPARE(thai.first(), 5); // no patient: NULL
        // Whether Latin names come before or after Thai ones is left open, so this row is taken
        // out before comparing.
        thai.removeAll(3);         // Latin
        // By code points the vowel that opens the name in row 2 comes after all Thai consonants,
        // giving 5, 6, 4, 1, 2. In Thai order that name is sorted under its consonant, so it
        // stands right after 6.
        QCOMPARE(thai, QList<int>({5, 6, 2, 4, 1}));

        key(grid(), Qt::Key_F7, Qt::ShiftModifier);
        clickHeader(QStringLiteral("width"));
        // Damaged, stored size differs, empty, NULL, then the fine ones by width.
        QCOMPARE(shown(), QList<int>({4, 3, 5, 2, 6, 1}));
        // A new Show: the list's own order, the verdict sort kept.
        QCOMPARE(closingBoxes([this] { w<QPushButton>("Button1")->click(); }).value(0).text, QStringLiteral("Show Done"));
        QVERIFY(waitForCheck(grid()));
        // No column is sorted by. Within the verdicts the list's own order holds again, so the two
        // fine rows change from 6, 1 by width to 1, 6.
        QCOMPARE(grid()->sortColumn(), -1);
        QVERIFY(!grid()->horizontalHeader()->isSortIndicatorShown());
        QCOMPARE(shown(), QList<int>({4, 3, 5, 2, 1, 6}));
    }

    // "Excel workbook (*.xlsx)" beside CSV: chosen in the dialog, a name without extension takes
    // it. Confirmed without a box: the count's tool tip names the file and the time.
    void workbookFromTheDialog()
    {
        openWindow();
        showLists();
        QFileDialog *dialog = reportDialog();
        QCOMPARE(dialog->nameFilters(), QStringList({"CSV files (*.csv)", "Excel workbook (*.xlsx)"}));
        QVERIFY(QDir(dialog->directory()).exists());
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        types->setFocus();
        // Moves from CSV, the first type, to the workbook; the suggested file name takes the new
        // extension at once.
        key(types, Qt::Key_Down);
        QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Excel workbook (*.xlsx)"));
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("patient_image pictures.xlsx"));
        dialog->setDirectory(m_tmp.path());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setFocus();
        name->clear();
        typeText(name, QStringLiteral("รายงาน"));
        // Made before the click so that it misses nothing. wait() needs a signal that comes after
        // it is called, so the report has to be finished later than the click returns.
        QSignalSpy written(tools(), &PictureListTools::reportWritten);
        saveButton(dialog)->click();
        QVERIFY(written.wait(30000));
        const QString path = m_tmp.filePath(QStringLiteral("รายงาน.xlsx"));
        QCOMPARE(written.first().value(0).toString(), path);
        QVERIFY(written.first().value(1).toBool());
        QVERIFY(!anyBoxOpen());
        auto *count = w<QLabel>("lblCount1");
        QCOMPARE(count->text(), QStringLiteral("จำนวนรูปภาพ Patient :6"));
        // The path is escaped because its dots would match any character. The time can't be known
        // beforehand, so only its form is checked, and the end anchor makes this the last line of
        // the tip.
        QVERIFY2(QRegularExpression(QStringLiteral("\nPicture report written to \"%1\" at \\d\\d:\\d\\d:\\d\\d$")
                                        .arg(QRegularExpression::escape(path)))
                     .match(count->toolTip())
                     .hasMatch(),
                 qPrintable(count->toolTip()));

        // Read by another library, so a mistake in the writer can't be hidden by the same mistake
        // in a reader.
        const QList<workbook::Sheet> sheets = workbook::read(path);
        QCOMPARE(sheets.size(), 1);
        const workbook::Sheet &sheet = sheets[0];
        // The first cell that scrolls: the header row above it stays in view.
        QCOMPARE(sheet.frozen, QStringLiteral("A2"));
        QCOMPARE(sheet.rows.size(), 7);
        QStringList header;
        for (const auto &c : sheet.rows[0])
            header << c.value.toString();
        QCOMPARE(header, QStringList({"hn", "image_name", "verdict", "reason", "format", "width", "height", "stored width",
                                      "stored height", "bytes"}));
        const QStringList verdicts = {"fine", "NULL", "stored size differs", "damaged", "empty", "fine"};
        for (int i = 0; i < 6; ++i) {
            const auto &row = sheet.rows[i + 1];
            // A key must be stored as text; as a number, 000000001 would lose its zeros.
            QCOMPARE(row[0].type, QStringLiteral("s"));
            QCOMPARE(row[0].value.toString(), QStringLiteral("00000000%1").arg(i + 1));
            QCOMPARE(row[2].value.toString(), verdicts[i]);
            // Rows with a problem are coloured and fine ones are not, so the two sides must agree
            // for each row.
            QCOMPARE(row[0].fill.isEmpty(), verdicts[i] == QLatin1String("fine"));
        }
        QCOMPARE(sheet.rows[6][1].value.toString(), QStringLiteral("ภาพ f.jpg"));
        QCOMPARE(sheet.rows[1][5].type, QStringLiteral("d"));
        QCOMPARE(sheet.rows[1][5].value.toInt(), 80);
        // The stored width, not the picture's own, which is 64 for this row.
        QCOMPARE(sheet.rows[3][7].value.toInt(), 100);
        QCOMPARE(sheet.rows[5][9].type, QStringLiteral("d"));
        // An empty picture has a length, 0, and it is written as a number.
        QCOMPARE(sheet.rows[5][9].value.toInt(), 0);
        // A NULL picture has no width to give, and its cell reads back with another type than the
        // width of 80 above.
        QCOMPARE(sheet.rows[2][5].type, QStringLiteral("n"));
    }

    // The dialog opens in the documents folder when there is one, else in the home folder.
    void reportFolderExists()
    {
        openWindow();
        showLists();
        const QByteArray home = qgetenv("HOME");
        const QString fakeHome = m_tmp.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(fakeHome));
        // The documents folder is looked up below HOME, so changing it for this process is enough
        // to test both cases.
        qputenv("HOME", QFile::encodeName(fakeHome));
        QPointer<QFileDialog> dialog = reportDialog();
        QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir(fakeHome).absolutePath());
        dialog->reject();
        // reject() only closes the dialog; it is deleted later. Waiting for that makes sure the
        // next reportDialog can't find the old one by its name.
        QTRY_VERIFY(!dialog);
        QVERIFY(QDir(fakeHome).mkdir(QStringLiteral("Documents")));
        dialog = reportDialog();
        QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir(fakeHome).filePath(QStringLiteral("Documents")));
        dialog->reject();
        // The environment belongs to the whole process, so later tests and the programs they start
        // would see the changed HOME.
        qputenv("HOME", home);
    }

    // orvane-check writes the workbook when the report's name ends in .xlsx.
    void checkWritesAWorkbook()
    {
        // In capitals, so the extension has to be recognised in any case.
        const QString path = m_tmp.filePath(QStringLiteral("check.XLSX"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Handed over in the environment, as command-line arguments can be seen in the list of
        // processes.
        env.insert(QStringLiteral("ORVANE_PASSWORD"), TestDb::get().password);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVANE_CHECK_EXE),
                {"--server", "127.0.0.1", "--port", QString::number(TestDb::get().port), "--database", "everyday", "--user", "sa",
                 "--report", path});
        QVERIFY(p.waitForFinished(120000));
        // 1 is a finished check that found problems, unlike the 2 expected below when no
        // connection could be made.
        QCOMPARE(p.exitCode(), 1); // problems found
        const QList<workbook::Sheet> sheets = workbook::read(path);
        QCOMPARE(sheets.size(), 1);
        const workbook::Sheet &sheet = sheets[0];
        QCOMPARE(sheet.frozen, QStringLiteral("A2"));
        // A header, six patient rows and two person rows in one sheet. The first column names the
        // list, which moves the others one place to the right of where the window's report has
        // them.
        QCOMPARE(sheet.rows.size(), 1 + 6 + 2);
        QCOMPARE(sheet.rows[0][0].value.toString(), QStringLiteral("list"));
        QCOMPARE(sheet.rows[1][0].value.toString(), QStringLiteral("patient"));
        QCOMPARE(sheet.rows[1][1].type, QStringLiteral("s"));
        QCOMPARE(sheet.rows[1][1].value.toString(), QStringLiteral("000000001"));
        QCOMPARE(sheet.rows[6][2].value.toString(), QStringLiteral("ภาพ f.jpg"));
        QVERIFY(!sheet.rows[4][0].fill.isEmpty()); // damaged
        QCOMPARE(sheet.rows[7][0].value.toString(), QStringLiteral("person"));
        QCOMPARE(sheet.rows[7][2].value.toString(), QStringLiteral("คน.png"));

        // Not able to connect: no workbook at all.
        const QString none = m_tmp.filePath(QStringLiteral("none.xlsx"));
        // The same QProcess again, with the environment it was given before.
        p.start(QStringLiteral(ORVANE_CHECK_EXE), {"--server", "127.0.0.1", "--port", "1", "--report", none});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(!QFile::exists(none));
    }

    // F1 lists the keys in a window of its own; the main window goes on taking input.
    void keysOnF1()
    {
        openWindow();
        auto *database = w<QLineEdit>("txtDatabase");
        database->setFocus();
        // Sent to a text field, so F1 must work while the user is typing there.
        key(database, Qt::Key_F1);
        auto *keys = m_form->findChild<QWidget *>(QStringLiteral("keysWindow"));
        QVERIFY(keys);
        QTRY_VERIFY(keys->isVisible());
        QVERIFY(keys->isWindow());
        QVERIFY(!keys->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        auto *table = keys->findChild<QTableWidget *>(QStringLiteral("keysTable"));
        QStringList listed;
        for (int r = 0; r < table->rowCount(); ++r)
            listed << table->item(r, 0)->text();
        // Joined so that one search per key covers the whole table, whatever the order of its
        // rows.
        const QString all = listed.join(QLatin1Char('|'));
        for (const char *k : {"F7", "Shift+F7", "F8, Shift+F8", "Ctrl+F", "F3, Shift+F3", "Ctrl+E", "Ctrl+C", "Alt+C", "Alt+S",
                              "Escape", "Enter", "Click on a column's header", "F1"})
            QVERIFY2(all.contains(QLatin1String(k)), k);

        // The keys window stays open meanwhile, and the main window must still take every letter.
        QApplication::setActiveWindow(m_form.get());
        database->setFocus();
        typeInto("txtDatabase", QStringLiteral("still typing"));
        QVERIFY(keys->isVisible());
        QApplication::setActiveWindow(keys);
        key(keys, Qt::Key_Escape);
        QTRY_VERIFY(!keys->isVisible());
    }

    // F8 past the last problem row, Shift+F8 before the first, say so in a tool tip; the counts
    // keep their texts and no box comes up.
    void noFurtherProblemRow()
    {
        openWindow();
        showLists();
        const QString caption = w<QLabel>("lblCount1")->text();
        QStringList visited;
        for (int i = 0; i < 4; ++i) {
            // From row 1 the four presses reach each problem row once; 1 and 6 are passed over.
            key(grid(), Qt::Key_F8);
            visited << current().right(1);
        }
        QCOMPARE(visited, QStringList({"2", "3", "4", "5"}));
        // Takes away a tip from before, so the one read below belongs to this key press.
        QToolTip::hideText();
        key(grid(), Qt::Key_F8);
        // Unlike F3, F8 does not go round: the row stays 5 although 2 would be next.
        QCOMPARE(current(), QStringLiteral("000000005"));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("No further problem row below this one"));
        QVERIFY(!anyBoxOpen());
        QCOMPARE(w<QLabel>("lblCount1")->text(), caption);

        // Index 1 is 000000002, the first row with a problem, so there is nothing to go back to.
        grid()->setCurrentIndex(grid()->model()->index(1, 0));
        QToolTip::hideText();
        key(grid(), Qt::Key_F8, Qt::ShiftModifier);
        QCOMPARE(current(), QStringLiteral("000000002"));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("No further problem row above this one"));
        QVERIFY(!anyBoxOpen());
    }
};

QTEST_MAIN(TestEveryday)
#include "tst_everyday.moc"
