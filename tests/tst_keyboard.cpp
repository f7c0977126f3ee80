// The window from the keyboard and through a screen reader's eyes: the tab order and the keys
// that leave a grid, the focus shown, Enter and the Alt shortcuts, accessible names and roles,
// the picture window, boxes wide enough for their caption, and text that reads in a light and
// in a dark palette.
#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QWindow>

#include "db/TADODataSet.h"
#include "tests/support/Boxes.h"
#include "tests/support/SamplePictures.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"
#include "widgets/PictureWindow.h"
#include "widgets/TDBGrid.h"
#include "widgets/TDBImage.h"

using namespace testing;

namespace {

// One database serves every test: initTestCase fills it once, and makeWindow types this name into
// the window under test.
const QString kDatabase = QStringLiteral("keys_lists");
// The order is a ring, so Tab on the last name leads back to the first. focusIsShown takes a
// control's neighbour from its place here, and enterInAFieldPressesShow takes the first six names
// as the fields, so a control put in or moved changes those tests too.
const QStringList kTabOrder = {"txtServer", "txtDatabase", "txtPort", "txtDBType", "txtUsername", "txtPassword",
                               "btConnect", "DBGrid1",     "Button1", "DBImage1",  "DBGrid2",     "DBImage2"};

// The rows of both lists, one for each way a picture may be stored; in key order.
struct Stored
{
    // Key of the patient and patient_image rows; personId is the key of the same picture in
    // person_image.
    const char *hn;
    int personId;
    QByteArray bytes; // null for NULL
    // What patient_image is told the size is, which need not agree with the bytes; person_image
    // gets no size at all.
    int width, height;
    const char *shown; // the start of the picture cell's text
};

// Used twice: initTestCase writes these rows, and textReadsInLightAndDarkPalettes goes through
// them again for the keys and the expected cell texts.
QList<Stored> storedRows()
{
    const QByteArray png = samples::encode(QImage(QSize(40, 30), QImage::Format_RGB32), "PNG");
    // K02 and K03 differ only in null against empty: QByteArray() is null and QByteArray("") is
    // not, which literal() turns into NULL and x''. K05 is the first half of the good PNG's bytes.
    return {{"K01", 1, png, 40, 30, "PNG 40 × 30"},
            {"K02", 2, QByteArray(), 0, 0, "No picture"},
            {"K03", 3, QByteArray(""), 0, 0, "Empty picture"},
            {"K04", 4, QByteArray("Patient photo to follow\n"), 0, 0, "Not a picture"},
            {"K05", 5, png.left(png.size() / 2), 40, 30, "Damaged picture"},
            {"K06", 6, png, 400, 300, "PNG 40 × 30"}}; // its stored size disagrees
}

// Tests isNull and not isEmpty, so that an empty picture stays a value of no bytes. The bytes "AB"
// become x'4142', and no bytes become x''.
QString literal(const QByteArray &bytes)
{
    return bytes.isNull() ? QStringLiteral("NULL") : QStringLiteral("x'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

// The contrast ratio as WCAG 2 defines it.
double luminance(const QColor &c)
{
    // Undoes the sRGB curve, as light must be added up on a linear scale. The channel value 0x35
    // is 53/255 = 0.208, which comes out near 0.036. The three weights below add up to 1, so black
    // gives 0 and white 1.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
// Takes the colours in either order, since the lighter one goes on top. Equal colours give 1;
// white and black give 1.05 / 0.05 = 21.
double ratio(const QColor &a, const QColor &b)
{
    const double x = luminance(a), y = luminance(b);
    return (qMax(x, y) + 0.05) / (qMin(x, y) + 0.05);
}

// Of an area drawn with text that is not smoothed: its background (the commonest colour) and
// the contrast of the text (the colour that stands out most from it, among those drawn more
// than a few times). 0 when nothing but the background is there.
double textContrast(const QImage &image, const QRect &area, QColor *background = nullptr)
{
    // The area is in the image's own pixels and must lie inside it. Callers shrink or check their
    // rectangle first.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    // An opaque image has no pixel of value 0, so the starting count is 0 and the first colour met
    // replaces it. When two colours are equally common, the one met first in the hash's order
    // stays.
    QRgb common = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(common))
            common = it.key();
    // Starts at 0, below the lowest ratio there is, so an area where no text was drawn fails the
    // callers' 4.5 limit instead of passing unseen. Colours on three pixels or fewer are left out,
    // so that a stray dot can't stand in for text.
    double best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.key() != common && it.value() >= 4)
            best = qMax(best, ratio(QColor(it.key()), QColor(common)));
    if (background)
        *background = QColor(common);
    return best;
}

// setColor without a colour group sets active, inactive and disabled alike, so the colours hold
// whether or not the window is active. Text on Base comes to about 13:1.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x24, 0x24, 0x24), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Text, text);
    // Only about 3.1:1 against Base, so words drawn plainly in this colour on Base would not reach
    // the 4.5:1 that the palette test asks for.
    p.setColor(QPalette::PlaceholderText, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Shadow, Qt::black);
    // White on this blue is about 2.5:1. A selected cell painted simply as HighlightedText on
    // Highlight would therefore fail the palette test.
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    return p;
}

// The picture window that is open, once its decode has come back.
PictureWindow *openPictureWindow()
{
    // Hidden picture windows are passed over, so null means that none is on screen;
    // enterOnARowOpensItsPicture uses that to show that nothing else opened.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<PictureWindow *>(w); p && p->isVisible()) {
            // Waits only while a decode is running, as otherwise no signal might come and the full
            // ten seconds would be lost. The result of the wait is not looked at: after a timeout
            // the window is returned all the same.
            if (p->decoding())
                QSignalSpy(p, &PictureWindow::pictureShown).wait(10000);
            return p;
        }
    return nullptr;
}

} // namespace

// Qt Test calls init before and cleanup after each test and each of its data rows, so every row
// starts with a new window whose lists are already filled. The functions before the private slots
// are helpers and are not run as tests.
class TestKeyboard : public QObject
{
    Q_OBJECT
private:
    // Opened by makeWindow and closed in cleanup. Pointers to its controls must not be kept from
    // one row to the next.
    Window m_form;

    template<typename T = QWidget>
    T *w(const QString &name) const
    {
        return m_form.child<T>(qPrintable(name));
    }
    TDBGrid *grid(const QString &name) const { return w<TDBGrid>(name); }
    QString focused() const
    {
        // Qt reports a focus widget only while one of the application's windows is active, which
        // is why the tests wait for activation first. The text for none makes a failed comparison
        // readable.
        QWidget *f = QApplication::focusWidget();
        return f ? f->objectName() : QStringLiteral("(none)");
    }
    QList<SeenBox> show() { return m_form.press("Button1"); }
    // The boxes of a command the key starts: it presses its button after a moment.
    QList<SeenBox> pressKey(QWidget *at, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        // The spy has to exist before the key goes out, or a quick command could finish unnoticed.
        // Its wait runs the event loop, in which the delayed button press takes place. QVERIFY
        // here leaves only the lambda: a timeout marks the test as failed, but the caller goes on
        // with the boxes it has.
        return closingBoxes([&] {
            QSignalSpy finished(m_form.get(), &TFormOrvane::commandFinished);
            QTest::keyClick(at, key, modifiers);
            QVERIFY(finished.wait(30000));
        });
    }
    // Needs the database from initTestCase. Exposure comes before activation, and activation
    // before any key, as focus and shortcuts work only in an active window. The database name is
    // typed after pointAtFixture, so that this file's database is the one left in the field.
    void makeWindow()
    {
        m_form.open();
        m_form->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        m_form.pointAtFixture();
        m_form.type("txtDatabase", kDatabase);
    }
    // The row whose first column (hn, or person_id) holds the key.
    int rowOf(TDBGrid *g, const QString &key) const
    {
        // Looks the row up by its key, so that tests don't depend on the order in which the lists
        // are shown.
        for (int r = 0; r < g->model()->rowCount(); ++r)
            if (g->model()->index(r, 0).data().toString() == key)
                return r;
        // A missing key means the fixture itself is wrong. qFatal ends the whole run and never
        // returns, so there is no row number to give back.
        qFatal("no row %s", qPrintable(key));
    }
    // For Stored::hn and string literals. QLatin1String converts to QString but not to const char
    // *, so the call goes to the overload above and not back to this one.
    int rowOf(TDBGrid *g, const char *hn) const { return rowOf(g, QLatin1String(hn)); }

private slots:
    void initTestCase()
    {
        // The tables come first in the list, ahead of the inserts that fill them.
        QStringList sql = schema::patientTables() << schema::personImageTable();
        for (const Stored &row : storedRows()) {
            sql << QStringLiteral("INSERT INTO patient VALUES ('%1', 'นาย', 'ชื่อ', 'สกุล')").arg(QLatin1String(row.hn));
            // The two-string arg fills %1, in both places, and %2 in one pass; each later arg
            // fills the lowest marker left, so width goes to %3 and height to %4. K06 ends up as
            // 'K06', 'K06.png', its bytes, 400, 300.
            sql << QStringLiteral("INSERT INTO patient_image VALUES ('%1', '%1.png', %2, %3, %4, '2024-01-01')")
                       .arg(QLatin1String(row.hn), literal(row.bytes))
                       .arg(row.width)
                       .arg(row.height);
            sql << QStringLiteral("INSERT INTO person_image (person_id, image) VALUES (%1, %2)")
                       .arg(row.personId)
                       .arg(literal(row.bytes));
        }
        makeDatabase(kDatabase, sql);
    }
    void init()
    {
        makeWindow();
        // Fills both lists, so that each test starts with rows in the grids and a picture to look
        // at. A box other than the expected one stops the row here, before its test runs.
        const QList<SeenBox> boxes = show();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        // The keyboard is back in the window once the box has closed.
        QTRY_COMPARE(QApplication::activeWindow(), m_form.get());
    }
    void cleanup()
    {
        // Picture windows are top-level windows of their own, and a test that failed halfway may
        // have left one open. Left alone, openPictureWindow could find it in a later row.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<PictureWindow *>(top))
                delete top;
        m_form.close();
        // Takes back the palette set by textReadsInLightAndDarkPalettes, which applies to the
        // whole application and would otherwise reach the following tests.
        QApplication::setPalette(QPalette());
    }

    // From each control, each of the four keys; a grid from its first, a middle and its last
    // cell. Tab walks a grid's cells and leaves from its last one.
    void tabOrder_data()
    {
        // cell is empty for anything but a grid. The last four columns name the control that
        // should have the focus after each key.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("shiftTab");
        QTest::addColumn<QString>("ctrlTab");
        QTest::addColumn<QString>("ctrlShiftTab");
        auto row = [](QString from, QString cell, QString tab, QString shiftTab, QString ctrlTab, QString ctrlShiftTab) {
            QTest::addRow("%s %s", qPrintable(from), qPrintable(cell)) << from << cell << tab << shiftTab << ctrlTab << ctrlShiftTab;
        };
        //   from           cell      Tab            Shift+Tab      Ctrl+Tab       Ctrl+Shift+Tab
        row("txtServer",   "",       "txtDatabase", "DBImage2",    "txtDatabase", "DBImage2");
        row("txtDatabase", "",       "txtPort",     "txtServer",   "txtPort",     "txtServer");
        row("txtPort",     "",       "txtDBType",   "txtDatabase", "txtDBType",   "txtDatabase");
        row("txtDBType",   "",       "txtUsername", "txtPort",     "txtUsername", "txtPort");
        row("txtUsername", "",       "txtPassword", "txtDBType",   "txtPassword", "txtDBType");
        row("txtPassword", "",       "btConnect",   "txtUsername", "btConnect",   "txtUsername");
        row("btConnect",   "",       "DBGrid1",     "txtPassword", "DBGrid1",     "txtPassword");
        // A grid's own name as the expected result means that the key stays inside and moves by
        // one cell. The Ctrl keys leave from any cell, while plain Tab leaves only from the last
        // and Shift+Tab only from the first.
        row("DBGrid1",     "first",  "DBGrid1",     "btConnect",   "Button1",     "btConnect");
        row("DBGrid1",     "middle", "DBGrid1",     "DBGrid1",     "Button1",     "btConnect");
        row("DBGrid1",     "last",   "Button1",     "DBGrid1",     "Button1",     "btConnect");
        row("Button1",     "",       "DBImage1",    "DBGrid1",     "DBImage1",    "DBGrid1");
        row("DBImage1",    "",       "DBGrid2",     "Button1",     "DBGrid2",     "Button1");
        row("DBGrid2",     "first",  "DBGrid2",     "DBImage1",    "DBImage2",    "DBImage1");
        row("DBGrid2",     "middle", "DBGrid2",     "DBGrid2",     "DBImage2",    "DBImage1");
        row("DBGrid2",     "last",   "DBImage2",    "DBGrid2",     "DBImage2",    "DBImage1");
        row("DBImage2",    "",       "txtServer",   "DBGrid2",     "txtServer",   "DBGrid2");
    }
    void tabOrder()
    {
        QFETCH(QString, from);
        QFETCH(QString, cell);
        QFETCH(QString, tab);
        QFETCH(QString, shiftTab);
        QFETCH(QString, ctrlTab);
        QFETCH(QString, ctrlShiftTab);
        // Shift+Tab as the X server sends it: Backtab with Shift held.
        const struct
        {
            const char *name;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QString expected;
        } keys[] = {{"Tab", Qt::Key_Tab, Qt::NoModifier, tab},
                    {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, shiftTab},
                    {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, ctrlTab},
                    {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, ctrlShiftTab}};
        // Each key starts afresh from the same control and cell, so the result of one does not
        // carry over to the next.
        for (int k = 0; k < 4; ++k) {
            QWidget *start = w(from);
            start->setFocus(Qt::TabFocusReason);
            QCOMPARE(focused(), from);
            QModelIndex before;
            if (auto *g = qobject_cast<TDBGrid *>(start)) {
                const int rows = g->model()->rowCount(), columns = g->model()->columnCount();
                // The middle cell is row 1, column 2, so it has neighbours on both sides in its
                // own row as long as the grid has at least four columns.
                before = cell == QLatin1String("first") ? g->model()->index(0, 0)
                       : cell == QLatin1String("last")  ? g->model()->index(rows - 1, columns - 1)
                                                        : g->model()->index(1, 2);
                g->setCurrentIndex(before);
            }
            QTest::keyClick(start, keys[k].key, keys[k].modifiers);
            QVERIFY2(focused() == keys[k].expected,
                     qPrintable(QStringLiteral("%1 from %2: %3, not %4").arg(QLatin1String(keys[k].name), from, focused(), keys[k].expected)));
            // Inside a grid Tab moves one cell on or back.
            if (auto *g = qobject_cast<TDBGrid *>(start); g && focused() == from) {
                // By the table only Tab and Shift+Tab can leave the focus in the grid, so
                // everything but the first key counts as a step back.
                const int step = k == 0 ? 1 : -1;
                const int columns = g->model()->columnCount();
                // Numbers the cells row by row, so that a step over the end of a row counts as one
                // too. With six columns, (1, 2) is 1 * 6 + 2 = 8 and Tab must lead to 9, which is
                // (1, 3); from (0, 5), number 5, it must lead to 6, which is (1, 0).
                const int at = before.row() * columns + before.column() + step;
                QCOMPARE(g->currentIndex().row() * columns + g->currentIndex().column(), at);
            }
        }
    }

    // Every control that takes the focus shows that it has it.
    void focusIsShown_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : kTabOrder)
            QTest::newRow(qPrintable(name)) << name;
    }
    void focusIsShown()
    {
        QFETCH(QString, name);
        QWidget *control = w(name);
        // Reached with Tab from the control before it, as a keyboard user does.
        const int at = int(kTabOrder.indexOf(name));
        // Adding the size before taking one off keeps the index from going negative: for
        // txtServer, (0 + 12 - 1) % 12 = 11, which is DBImage2.
        QWidget *before = w(kTabOrder[(at + kTabOrder.size() - 1) % kTabOrder.size()]);
        before->setFocus(Qt::TabFocusReason);
        // Tab leaves a grid only from its last cell, so a grid as the starting point is put there
        // first.
        if (auto *g = qobject_cast<TDBGrid *>(before))
            g->setCurrentIndex(g->model()->index(g->model()->rowCount() - 1, g->model()->columnCount() - 1));
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(focused(), name);
        const QImage withFocus = control->grab().toImage();
        // Ctrl+Tab and not Tab, as Tab would only go to the next cell if the control is a grid,
        // and both images would then have the focus.
        QTest::keyClick(control, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(focused() != name);
        const QImage without = control->grab().toImage();
        QVERIFY2(withFocus != without, "the control looks the same with and without the focus");
    }

    void enterInAFieldPressesShow_data()
    {
        QTest::addColumn<QString>("field");
        for (const QString &name : kTabOrder.mid(0, 6))
            QTest::newRow(qPrintable(name)) << name;
    }
    void enterInAFieldPressesShow()
    {
        QFETCH(QString, field);
        // init has already pressed Show once, so the grid has a data source. A different one
        // afterwards shows that the key really loaded the list again.
        const auto before = grid("DBGrid1")->dataSource();
        w(field)->setFocus(Qt::TabFocusReason);
        const QList<SeenBox> boxes = pressKey(w(field), Qt::Key_Return, Qt::NoModifier);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        QVERIFY(grid("DBGrid1")->dataSource() != before);
    }

    // Alt+C and Alt+S press the buttons, from any control; the buttons' texts stay as they are.
    void altShortcuts_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("box");
        QTest::newRow("Alt+C in a field") << Qt::Key_C << "txtUsername" << texts::connected(kDatabase);
        QTest::newRow("Alt+C in a grid") << Qt::Key_C << "DBGrid2" << texts::connected(kDatabase);
        QTest::newRow("Alt+S in a field") << Qt::Key_S << "txtPassword" << texts::kShowDone;
        QTest::newRow("Alt+S on a picture") << Qt::Key_S << "DBImage1" << texts::kShowDone;
    }
    void altShortcuts()
    {
        QFETCH(Qt::Key, key);
        QFETCH(QString, from);
        QFETCH(QString, box);
        w(from)->setFocus(Qt::TabFocusReason);
        // The key goes to the control that has the focus, not to the button, so the shortcut must
        // work across the window.
        const QList<SeenBox> boxes = pressKey(w(from), key, Qt::AltModifier);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, box);
        // A shortcut made by a mnemonic in the caption would show up here as an ampersand in the
        // text.
        QCOMPARE(w<QPushButton>("btConnect")->text(), QStringLiteral("Connect"));
        QCOMPARE(w<QPushButton>("Button1")->text(), QStringLiteral("Show"));
    }

    void accessibleNamesAndRoles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("heard");
        QTest::newRow("window") << "TFormOrvane" << QAccessible::Window << "DEMO VANTIX Check MARVO Image";
        QTest::newRow("txtServer") << "txtServer" << QAccessible::EditableText << "Servername";
        QTest::newRow("txtDatabase") << "txtDatabase" << QAccessible::EditableText << "Database";
        QTest::newRow("txtPort") << "txtPort" << QAccessible::EditableText << "Port";
        QTest::newRow("txtDBType") << "txtDBType" << QAccessible::EditableText << "Database Type";
        QTest::newRow("txtUsername") << "txtUsername" << QAccessible::EditableText << "Username";
        QTest::newRow("txtPassword") << "txtPassword" << QAccessible::EditableText << "Password";
        QTest::newRow("btConnect") << "btConnect" << QAccessible::Button << "Connect";
        QTest::newRow("Button1") << "Button1" << QAccessible::Button << "Show";
        QTest::newRow("DBGrid1") << "DBGrid1" << QAccessible::Table << "Patient_image";
        QTest::newRow("DBGrid2") << "DBGrid2" << QAccessible::Table << "person_image";
        QTest::newRow("DBImage1") << "DBImage1" << QAccessible::Graphic << "Patient_image picture";
        QTest::newRow("DBImage2") << "DBImage2" << QAccessible::Graphic << "person_image picture";
    }
    void accessibleNamesAndRoles()
    {
        QFETCH(QString, name);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, heard);
        // The window is not one of its own children, so it is taken directly and not looked up by
        // name.
        QObject *object = name == QLatin1String("TFormOrvane") ? static_cast<QObject *>(m_form.get()) : w(name);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(object);
        QVERIFY(a);
        QCOMPARE(a->role(), role);
        QCOMPARE(a->text(QAccessible::Name), heard);
        // The password is never read out.
        if (name == QLatin1String("txtPassword"))
            QVERIFY(!a->text(QAccessible::Value).contains(w<QLineEdit>(name)->text()));
        // A picture view says what its picture is.
        if (role == QAccessible::Graphic)
            QVERIFY2(a->text(QAccessible::Description).startsWith(QStringLiteral("PNG picture, 40 × 30")),
                     qPrintable(a->text(QAccessible::Description)));
    }

    // Enter on a row opens its picture over the window, centred and above it; the picture
    // window's buttons take the focus and Escape closes it.
    void enterOnARowOpensItsPicture_data()
    {
        QTest::addColumn<QString>("gridName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("opened");
        // K06 is the row whose stored size, 400 × 300, disagrees with its bytes. The width of 40
        // checked below can therefore only come from the picture itself.
        QTest::newRow("patient list, Return") << "DBGrid1" << "Return" << "K06" << "hn K06";
        QTest::newRow("person list, Enter") << "DBGrid2" << "Enter" << "6" << "person_id 6";
    }
    void enterOnARowOpensItsPicture()
    {
        QFETCH(QString, gridName);
        QFETCH(QString, key);
        QFETCH(QString, row);
        QFETCH(QString, opened);
        TDBGrid *g = grid(gridName);
        g->setFocus(Qt::TabFocusReason);
        // Column 3 is not the key column, so the key in the picture window must come from the row
        // and not from the current cell.
        g->setCurrentIndex(g->model()->index(rowOf(g, row), 3));
        QTest::keyClick(g, key == QLatin1String("Enter") ? Qt::Key_Enter : Qt::Key_Return);
        // A guarded pointer, because closing may delete the window. The check after Escape accepts
        // either: gone, or merely hidden.
        QPointer<PictureWindow> picture = openPictureWindow();
        QVERIFY(picture);
        QCOMPARE(picture->key(), opened);
        QCOMPARE(picture->info().width, 40);
        QVERIFY(QTest::qWaitForWindowExposed(picture));
        // The transient parent is what tells the window system to keep the picture above the main
        // window.
        QCOMPARE(picture->windowHandle()->transientParent(), m_form->windowHandle());
        QCOMPARE(QAccessible::queryAccessibleInterface(picture)->role(), QAccessible::Window);
        // Whole-pixel rectangles can't always share an exact centre, so two pixels in all, across
        // and down together, are allowed.
        const QPoint off = picture->geometry().center() - m_form->geometry().center();
        QVERIFY2(off.manhattanLength() <= 2, qPrintable(QStringLiteral("%1, %2 off the centre").arg(off.x()).arg(off.y())));
        QVERIFY(QTest::qWaitForWindowActive(picture));

        QStringList reached;
        // Six presses for five buttons leave room for one stop that is not a button. Each key goes
        // to whatever has the focus by then, and the order of the buttons is not tested.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (auto *b = qobject_cast<QPushButton *>(QApplication::focusWidget()); b && b->window() == picture)
                reached << b->objectName();
        }
        for (const char *button : {"btFit", "btActualSize", "btZoomIn", "btZoomOut", "btSave"})
            QVERIFY2(reached.contains(QLatin1String(button)), qPrintable(reached.join(' ')));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!picture || !picture->isVisible());
        // One window per Enter: nothing else opened. The keyboard is back where it was.
        QVERIFY(!openPictureWindow());
        QTRY_COMPARE(QApplication::activeWindow(), m_form.get());
        QCOMPARE(focused(), gridName);
    }

    // The box's caption is the application's title, and the box is wide enough for a title bar
    // to show it whole: its text, bold and larger, beside an icon and three buttons.
    void boxesAreWideEnoughForTheirCaption()
    {
        // Gathers three boxes: Show as it works in init, Connect, and Show again with the port
        // changed to 1. The port is changed last so that the first two still use the fixture's
        // connection.
        QList<SeenBox> boxes = show();
        boxes += closingBoxes([this] { w<QPushButton>("btConnect")->click(); });
        w<QLineEdit>("txtPort")->setText(QStringLiteral("1"));
        boxes += show();
        QCOMPARE(boxes.size(), 3);
        for (const SeenBox &box : boxes) {
            // Asks for the font the style gives to title bars; Qt falls back on the application's
            // font where there is none.
            QFont font = QApplication::font("QMdiSubWindowTitleBar");
            font.setBold(true);
            const QFontMetrics metrics(font);
            // Allows four squares, for the icon and the three buttons, each 1.6 times the text
            // height. The order matters in whole numbers: height 20 gives 20 * 8 / 5 = 32, whereas
            // 8 / 5 by itself would be 1. A caption 200 wide then needs 200 + 4 * 32 = 328.
            const int needs = metrics.horizontalAdvance(box.title) + 4 * (metrics.height() * 8 / 5);
            QVERIFY2(box.size.width() >= needs, qPrintable(QStringLiteral("\"%1\": %2 wide for a caption that needs %3")
                                                               .arg(box.title).arg(box.size.width()).arg(needs)));
        }
    }

    // Text drawn without smoothing, so that its pixels are its colour: every picture state in
    // the grids, selected or not, the picture view's words and the picture window's, each at
    // least 4.5:1 against what it is drawn on.
    void textReadsInLightAndDarkPalettes_data()
    {
        QTest::addColumn<QPalette>("palette");
        // The style is made only to ask for its palette, so the light row does not depend on the
        // style in use. The palette is copied into the row and outlives it.
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QTest::newRow("light") << fusion->standardPalette();
        QTest::newRow("dark") << darkPalette();
    }
    void textReadsInLightAndDarkPalettes()
    {
        QFETCH(QPalette, palette);
        // Set before the window is opened anew, as the one from init was built under the default
        // palette.
        QApplication::setPalette(palette);
        makeWindow();
        QFont font = m_form->font();
        // Smoothed letters have edge pixels blended with the background, and thin strokes may
        // never reach the text's true colour; the measured contrast would then be too low. Child
        // widgets take the font over from the window.
        font.setStyleStrategy(QFont::NoAntialias);
        m_form->setFont(font);
        // value(0) gives an empty box if none came, so the comparison fails instead of reading
        // past the end of the list.
        QCOMPARE(show().value(0).text, texts::kShowDone);
        // Keeps the focus off the grid and the picture view, so that their focus marks do not get
        // into the measured pixels.
        w<QLineEdit>("txtServer")->setFocus();

        // QVERIFY2 returns only from this lambda, so a poor contrast is reported and the loops go
        // on to the other cells.
        auto check = [](const QString &what, double contrast) {
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(what).arg(contrast, 0, 'f', 2)));
        };
        TDBGrid *g = grid("DBGrid1");
        const int pictureColumn = 2, widthColumn = 4;
        for (const Stored &stored : storedRows()) {
            const int r = rowOf(g, stored.hn);
            QVERIFY(g->model()->index(r, pictureColumn).data().toString().startsWith(QString::fromUtf8(stored.shown)));
            for (bool selected : {false, true}) {
                // The selection follows the current row. To see row r unselected, the current cell
                // goes to the next row, and from the last of six rows back to the first: (5 + 1) %
                // 6 = 0.
                g->setCurrentIndex(g->model()->index(selected ? r : (r + 1) % g->model()->rowCount(), 0));
                for (int column : {pictureColumn, widthColumn}) {
                    // Scrolling comes before both the picture and visualRect, since the cell's
                    // place in the viewport depends on it.
                    g->scrollTo(g->model()->index(r, column));
                    const QImage shot = g->viewport()->grab().toImage();
                    // Two pixels less on each side keep grid lines and cell borders out, as they
                    // could pass for text.
                    const QRect cellArea = g->visualRect(g->model()->index(r, column)).adjusted(2, 2, -2, -2);
                    // A cell cut off by the viewport's edge would have textContrast read pixels
                    // outside the image.
                    QVERIFY(g->viewport()->rect().contains(cellArea));
                    check(QStringLiteral("%1 column %2%3").arg(QLatin1String(stored.hn)).arg(column).arg(selected ? ", selected" : ""),
                          textContrast(shot, cellArea));
                }
            }
        }

        auto *view = w<TDBImage>("DBImage1");
        // The rows without a whole picture, where the view shows words instead. K01 and K06 hold a
        // good PNG and have no message to measure.
        for (const char *hn : {"K02", "K03", "K04", "K05"}) {
            g->setCurrentIndex(g->model()->index(rowOf(g, hn), 0));
            QVERIFY(!view->message().isEmpty());
            const QImage shot = view->grab().toImage();
            // Drawn in by three pixels to leave out the view's edge.
            check(QStringLiteral("picture view, %1").arg(QLatin1String(hn)), textContrast(shot, view->contentsRect().adjusted(3, 3, -3, -3)));
        }

        // A damaged picture makes the window show words, which are what is measured here.
        g->setCurrentIndex(g->model()->index(rowOf(g, "K05"), 0));
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Return);
        PictureWindow *picture = openPictureWindow();
        QVERIFY(picture);
        // The picture window is a top-level window of its own, so the unsmoothed font is set on it
        // directly.
        picture->setFont(font);
        // Grabs the widget inside the scroll area, not the area itself, so that scroll bars and
        // frame stay out of the count.
        QWidget *canvas = picture->findChild<QScrollArea *>()->widget();
        const QImage shot = canvas->grab().toImage();
        check(QStringLiteral("picture window, damaged"), textContrast(shot, canvas->rect()));
    }
};

// Supplies main with a QApplication, which the widgets need, and runs the private slots. The moc
// include has to follow because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
