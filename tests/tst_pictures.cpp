// The picture views, the picture column and the larger view through the real window against
// the real server, on databases of its own filled with generated pictures of known colours and
// with the broken values a clinical database may hold; and the progress bar on every way out.
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "models/PictureDataSource.h"
#include "widgets/PictureWindow.h"
#include "pictures/FileNames.h"
#include "widgets/TDBGrid.h"
#include "widgets/TDBImage.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "tests/support/Boxes.h"
#include "tests/support/SamplePictures.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;
using namespace samples;

namespace {

// Given to the account that initTestCase() creates and typed into the window by pointAt().
const QString kPassword = QStringLiteral("pic-pw");

// A row of patient_image as it is stored, and the yardstick the cases compare the window with. The
// width and height are the stored columns, which may differ from the picture's own.
struct Row
{
    QString hn;
    QString name;
    QByteArray bytes; // null for NULL
    int width = 0;    // 0 for NULL
    int height = 0;
    bool hasPatient = false;
};

// Hexadecimal needs no quoting, whatever the bytes are. A null array becomes NULL while an empty
// one becomes X'', which keeps the two states apart in the database.
QString sqlBytes(const QByteArray &bytes)
{
    return bytes.isNull() ? QStringLiteral("NULL") : QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

// 0 stands for NULL, so a stored width of 0 cannot be set up with this.
QString sqlInt(int v)
{
    return v ? QString::number(v) : QStringLiteral("NULL");
}

QString kb(qsizetype bytes)
{
    return QStringLiteral("%1 KB").arg(qRound(bytes / 1024.0));
}

// In hexadecimal, so that a failed comparison prints two short readable strings instead of whole
// pictures.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Compares channel by channel, with room for JPEG's losses and for scaling: 220 and 210 count as
// the same red, 220 and 205 do not.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 12 && qAbs(a.green() - b.green()) <= 12 && qAbs(a.blue() - b.blue()) <= 12;
}

// What the view shows in the middle of its picture.
QColor shownColour(TDBImage *view)
{
    // The grab is in device pixels while pictureRect() is in the widget's own units, hence the
    // factor: at a ratio of 2 the centre (60, 50) is read at (120, 100).
    const QImage shot = view->grab().toImage();
    return shot.pixelColor(view->pictureRect().center() * shot.devicePixelRatio());
}

// The picture window that is open, once its decode has come back.
PictureWindow *openPictureWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<PictureWindow *>(w); p && p->isVisible()) {
            // Waits only while the decode is running; without one there may be no signal to come,
            // and the wait would last its full ten seconds.
            if (p->decoding())
                QSignalSpy(p, &PictureWindow::pictureShown).wait(10000);
            return p;
        }
    // Callers must check for null before they use the window.
    return nullptr;
}

// A picture is decoded off the UI thread: the view shows it once ready.
bool settled(TDBImage *view)
{
    // Already decoded or nothing to decode: waiting for a signal here would just run into the time
    // limit.
    if (!view->pending())
        return true;
    QSignalSpy shown(view, &TDBImage::pictureShown);
    // If the wait runs out, the view is asked once more, so what counts is that nothing is pending
    // and not that the signal was caught.
    return shown.wait(10000) || !view->pending();
}

void closePictureWindows()
{
    // topLevelWidgets() returns a list of its own, so deleting while going through it is sound.
    // Deleting takes effect at once, and openPictureWindow() cannot find a window left by an
    // earlier case.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<PictureWindow *>(w))
            delete w;
}

} // namespace

// Databases and an account are made once, then each case gets a new window that has already shown
// the ordinary lists. The cases act through mouse, keys and the Show button, and compare what is
// seen with m_rows. Cases that need other tables build them in a database with a suffix of its
// own, so the ordinary one keeps its contents.
class TestPictures : public QObject
{
    Q_OBJECT
private:
    // Set in initTestCase() and fixed from then on; the data functions use them too, since QtTest
    // calls those later.
    QString m_db, m_user;
    // In the order in which the grid lists them, because rowOf() uses the position here as the row
    // number there. Insertion order and hn order are the same, and a new row should keep it so.
    QList<Row> m_rows;
    QByteArray m_person1, m_person2;
    Window m_form;
    // Takes the saved pictures, and goes with its contents when the test object is destroyed.
    QTemporaryDir m_tmp;

    template<typename T>
    T *child(const char *name) const
    {
        return m_form.child<T>(name);
    }
    // Show, and the check of both lists to its end.
    QList<SeenBox> pressShow()
    {
        // The boxes are collected while Show runs; the checks of the pictures go on after it. Tool
        // tips and states are final only when both checks are over, so a case that pressed the
        // button directly could read halfway counts.
        const QList<SeenBox> boxes = m_form.press("Button1");
        for (TDBGrid *grid : {m_form.grid1(), m_form.grid2()})
            if (!waitForCheck(grid))
                qFatal("the check of %s did not end", qPrintable(grid->objectName()));
        return boxes;
    }
    void pointAt(const QString &database)
    {
        // Goes first, so that the account and database typed below are what stands in the fields.
        // A case that changes another field, such as the port, must do so after pointAt().
        m_form.pointAtFixture();
        m_form.type("txtUsername", m_user);
        m_form.type("txtPassword", kPassword);
        m_form.type("txtDatabase", database);
    }
    // Made anew each time, so that a case finds the same tables whatever ran before it.
    void createTables(const QString &database, bool person = true) const
    {
        const TestDb &db = TestDb::get();
        db.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database));
        db.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(database));
        auto root = db.root(database);
        for (const QString &table : schema::patientTables())
            root->execute(table);
        // A bit column before the picture: the view must still find the picture.
        if (person)
            root->execute(QStringLiteral("CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, flag BIT(1), "
                                         "photo LONGBLOB, image_name VARCHAR(150), note TEXT)"));
        // The window's account may read and nothing more, so the program has to manage without any
        // right to write.
        db.exec(QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'127.0.0.1'").arg(database, m_user));
    }
    int rowOf(const QString &hn) const
    {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].hn == hn)
                return i;
        // qFatal() ends the program: a misspelt hn is a mistake in the test itself, and there is
        // no row number to return for it.
        qFatal("no row %s", qPrintable(hn));
    }
    const Row &row(const QString &hn) const { return m_rows[rowOf(hn)]; }
    // Sets the current cell directly, without mouse or keyboard; the cases about those send real
    // events instead.
    void select(TDBGrid *grid, int r) { grid->setCurrentIndex(grid->model()->index(r, 0)); }
    // Selects the row and waits until its view shows the row's picture.
    void selectShown(TDBGrid *grid, TDBImage *view, int r)
    {
        select(grid, r);
        // A failure here is recorded against the running case but leaves only this helper; the
        // caller goes on to its next line.
        QVERIFY(settled(view));
    }
    PictureDataSource *patients() const
    {
        // Null if the grid has no source or one of another type. init() checks this after Show, so
        // the cases can use the result as it is.
        return dynamic_cast<PictureDataSource *>(child<TDBGrid>("DBGrid1")->dataSource().get());
    }

private slots:
    void initTestCase()
    {
        const TestDb &db = TestDb::get();
        // The process id in the names keeps two runs on the same server out of each other's way.
        const QString id = QString::number(QCoreApplication::applicationPid());
        m_db = QStringLiteral("pictest_") + id;
        m_user = QStringLiteral("pic") + id;
        // Replaces an account left by a run that broke off under the same process id, where a
        // plain CREATE USER would fail.
        db.exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(m_user, kPassword));
        // These suffixes are those the cases use; cleanupTestCase() has the same list, and a new
        // one belongs in both.
        for (const char *suffix : {"", "_empty", "_noperson", "_slow", "_other", "_long"})
            db.exec(QStringLiteral("DROP DATABASE IF EXISTS %1%2").arg(m_db, suffix));
        createTables(m_db);
        createTables(m_db + QStringLiteral("_noperson"), false);

        // Both come from one 320 × 200 scene and are the raw material for the cut, corrupt and
        // Exif rows below.
        const QByteArray png = encode(scene(320, 200), "PNG");
        const QByteArray jpeg = encode(scene(320, 200), "JPEG");
        // The counts in the health cases follow from this table: A01 to A04 and S09 are fine, S01
        // is NULL, S02 empty, S03 and S04 are not pictures, S05 to S08 are damaged. A row added or
        // changed here changes those figures, and in the long list 1600 times over.
        m_rows = {
            {"A01", "a01.jpg", solid(QColor(220, 30, 40), 300, 200, "PNG"), 300, 200, true},
            {"A02", "a02.jpg", solid(QColor(30, 200, 60), 2000, 1500, "JPEG"), 2000, 1500, true},
            // Stored as 640 × 480, which the picture is not.
            {"A03", "a03.png", solid(QColor(40, 60, 220), 100, 300, "PNG"), 640, 480, true},
            {"A04", "a04.gif", solid(QColor(255, 255, 0), 120, 90, "GIF"), 120, 90, false},
            {"S01", "null.jpg", QByteArray(), 0, 0, false},
            {"S02", "empty.jpg", QByteArray(""), 0, 0, false},
            {"S03", "notes.txt", QByteArray("Patient photo to follow\n"), 0, 0, false},
            {"S04", "random.bin", randomBytes(3000, 5), 0, 0, false},
            {"S05", "cut.png", png.left(png.size() / 2), 320, 200, false},
            {"S06", "cut.jpg", jpeg.left(jpeg.size() / 2), 320, 200, false},
            {"S07", "huge.png", pngClaiming(100000, 100000), 100000, 100000, false},
            {"S08", "bad.png", pngWithBadData(png), 320, 200, false},
            {"S09", "exif.jpg", exifJpeg(jpeg, solid(Qt::blue, 32, 20, "JPEG")), 320, 200, false},
        };
        auto root = db.root(m_db);
        for (const Row &r : m_rows) {
            // No column names are given, so the values must stand in the order in which the table
            // declares its columns.
            root->execute(QStringLiteral("INSERT INTO patient_image VALUES ('%1', '%2', %3, %4, %5, '2024-01-02')")
                              .arg(r.hn, r.name, sqlBytes(r.bytes), sqlInt(r.width), sqlInt(r.height)));
            // Three of the 13 rows get a patient; the other ten are the ones counted as having no
            // patient name.
            if (r.hasPatient)
                root->execute(QStringLiteral("INSERT INTO patient VALUES ('%1', 'Mr.', 'Test', 'Person')").arg(r.hn));
        }
        m_person1 = solid(QColor(200, 40, 200), 200, 260, "PNG");
        m_person2 = solid(QColor(30, 190, 200), 200, 260, "JPEG");
        // The flag differs between the two rows and comes before the photo, so a view that took
        // the first binary column would not show these colours.
        root->execute(QStringLiteral("INSERT INTO person_image VALUES (1, b'1', %1, 'p1.png', NULL), (2, b'0', %2, 'p2.jpg', 'x')")
                          .arg(sqlBytes(m_person1), sqlBytes(m_person2)));
    }
    void cleanupTestCase()
    {
        const TestDb &db = TestDb::get();
        for (const char *suffix : {"", "_empty", "_noperson", "_slow", "_other", "_long"})
            db.exec(QStringLiteral("DROP DATABASE IF EXISTS %1%2").arg(m_db, suffix));
        // The account belongs to the server and not to a database, so dropping the databases would
        // leave it behind.
        db.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_user));
    }
    // Every case starts from a new window showing the ordinary lists, its first rows selected.
    void init()
    {
        m_form.open();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // Looked at before Show is pressed: a new window must not show anything yet.
        QVERIFY(child<TDBImage>("DBImage1")->isBlank());
        QVERIFY(child<TDBImage>("DBImage2")->isBlank());
        pointAt(m_db);
        const QList<SeenBox> boxes = pressShow();
        // Exactly one box, the one that says Show is done. If any check here fails, QtTest skips
        // the case instead of running it on a window that is not ready.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        QVERIFY(patients());
    }
    void cleanup()
    {
        // Runs after a failed case too, so a case may return early and leave its picture windows
        // open. They go before the main window does.
        closePictureWindows();
        m_form.close();
    }

    void viewsFollowTheSelection()
    {
        auto *grid = child<TDBGrid>("DBGrid1");
        auto *view = child<TDBImage>("DBImage1");
        select(grid, 0);
        QVERIFY(settled(view));
        QVERIFY(near(shownColour(view), QColor(220, 30, 40)));

        grid->setFocus();
        // A real key press, so the grid's own handling moves the row and the view has to follow
        // from that.
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->currentRow(), 1);
        QVERIFY(settled(view));
        QVERIFY2(near(shownColour(view), QColor(30, 200, 60)), qPrintable(shownColour(view).name()));
        // Decoded for the view, not at 2000 × 1500.
        QVERIFY(view->image().width() <= view->contentsRect().width());
        QVERIFY(view->image().height() <= view->contentsRect().height());
        // 2000 × 1500 is wider in proportion than the view, so it fills the width; the tall
        // picture further down fills the height.
        QCOMPARE(view->pictureRect().width(), view->contentsRect().width());

        // Clicks in the second column: any cell of a row selects that row's picture.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(2, 1)).center());
        QCOMPARE(grid->currentRow(), 2);
        QVERIFY(settled(view));
        QVERIFY(near(shownColour(view), QColor(40, 60, 220)));
        // Tall picture: as high as the view, centred across it.
        QCOMPARE(view->pictureRect().height(), view->contentsRect().height());
        QVERIFY(qAbs(view->pictureRect().center().x() - view->contentsRect().center().x()) <= 1);

        QTest::keyClick(grid, Qt::Key_Down);
        QVERIFY(settled(view));
        QVERIFY(near(shownColour(view), QColor(255, 255, 0)));
        // Going back to a row seen before must bring its own picture again, whether it was kept or
        // is decoded anew.
        QTest::keyClick(grid, Qt::Key_Up);
        QVERIFY(settled(view));
        QVERIFY(near(shownColour(view), QColor(40, 60, 220)));

        auto *persons = child<TDBGrid>("DBGrid2");
        auto *personView = child<TDBImage>("DBImage2");
        // Show has put the second list on its first row, though nothing in this case has touched
        // it yet.
        QCOMPARE(persons->currentRow(), 0);
        QVERIFY(settled(personView));
        QVERIFY(near(shownColour(personView), QColor(200, 40, 200)));
        QTest::keyClick(persons, Qt::Key_Down);
        QVERIFY(settled(personView));
        QVERIFY(near(shownColour(personView), QColor(30, 190, 200)));
        // Moving one list leaves the other's picture alone.
        QVERIFY(near(shownColour(view), QColor(40, 60, 220)));
    }

    void viewsAreBlankWithoutRecords()
    {
        // A second window on which Show is never pressed, next to the one from init(). Its views
        // must be blank and have no message either, since "No picture" would speak of a record.
        TFormOrvane fresh;
        fresh.show();
        for (const char *name : {"DBImage1", "DBImage2"}) {
            auto *v = fresh.findChild<TDBImage *>(QLatin1String(name));
            QVERIFY(v->isBlank());
            QVERIFY(v->message().isEmpty());
        }
        createTables(m_db + QStringLiteral("_empty"));
        pointAt(m_db + QStringLiteral("_empty"));
        // An empty list is a success: Show ends with the usual box, and the counts are 0.
        QCOMPARE(pressShow().value(0).text, texts::kShowDone);
        QCOMPARE(child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QStringLiteral("0"));
        QCOMPARE(child<QLabel>("lblCount2")->text(), texts::kPersonCaption + QStringLiteral("0"));
        QVERIFY(child<TDBImage>("DBImage1")->isBlank());
        QVERIFY(child<TDBImage>("DBImage2")->isBlank());
        // All the kinds are listed even at zero, but the line about stored sizes that differ is
        // absent when there are none.
        QCOMPARE(child<QLabel>("lblCount1")->toolTip(),
                 QStringLiteral("Pictures: 0 fine, 0 NULL, 0 empty, 0 not pictures, 0 damaged\n0 without a patient name "
                                "(no patient with that hn, or a part of the name is NULL)"));
        // Back to the filled database in the same window, to see that blank views come to life
        // again.
        pointAt(m_db);
        QCOMPARE(pressShow().value(0).text, texts::kShowDone);
        QVERIFY(!child<TDBImage>("DBImage1")->isBlank());
    }

    // The view decodes rows ahead; a new Show must never bring back the pictures of the last.
    void aNewListNeverShowsTheLastListsPictures()
    {
        const QString other = m_db + QStringLiteral("_other");
        createTables(other);
        auto root = TestDb::get().root(other);
        const QColor colours[] = {QColor(250, 140, 0), QColor(0, 120, 120), QColor(120, 0, 160), QColor(90, 90, 90)};
        // The same hn values on the same row numbers as in the ordinary list, with other colours.
        // A picture kept from the last list by row or by key would therefore show the wrong
        // colour.
        for (int i = 0; i < 4; ++i)
            root->execute(QStringLiteral("INSERT INTO patient_image VALUES ('%1', 'x.png', %2, 40, 30, NULL)")
                              .arg(m_rows[i].hn, sqlBytes(solid(colours[i], 40, 30, "PNG"))));
        auto *grid = child<TDBGrid>("DBGrid1");
        auto *view = child<TDBImage>("DBImage1");
        // Two rounds, so that each list is also shown after the other has been: in the second,
        // both have had the chance to leave pictures behind.
        for (int round = 0; round < 2; ++round) {
            pointAt(other);
            QCOMPARE(pressShow().value(0).text, texts::kShowDone);
            for (int i = 0; i < 4; ++i) {
                selectShown(grid, view, i);
                QVERIFY2(near(shownColour(view), colours[i]), qPrintable(QStringLiteral("row %1").arg(i)));
            }
            pointAt(m_db);
            QCOMPARE(pressShow().value(0).text, texts::kShowDone);
            // Rows 1 and 3 are A02, green, and A04, yellow; the other list has teal and grey
            // there.
            selectShown(grid, view, 1);
            QVERIFY(near(shownColour(view), QColor(30, 200, 60)));
            selectShown(grid, view, 3);
            QVERIFY(near(shownColour(view), QColor(255, 255, 0)));
        }
    }

    void viewStates_data()
    {
        QTest::addColumn<QString>("hn");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("why"); // in the tool tip
        QTest::newRow("NULL") << "S01" << "No picture" << "NULL";
        QTest::newRow("zero bytes") << "S02" << "Empty picture" << "0 bytes";
        // 50 61 74 are the letters "Pat", with which the stored text begins.
        QTest::newRow("text") << "S03" << "Not a picture: 24 bytes" << "they begin 50 61 74";
        QTest::newRow("random bytes") << "S04" << "Not a picture: 3000 bytes" << "no installed picture reader";
        QTest::newRow("PNG cut short") << "S05" << "Damaged picture" << "the data ends before the picture does";
        QTest::newRow("JPEG cut short") << "S06" << "Damaged picture" << "the data ends before the picture does";
        QTest::newRow("PNG claiming 100000 × 100000") << "S07" << "Damaged picture" << "100000 × 100000";
        // The header of this picture is sound, so the view first learns of the damage when the
        // pixels are decoded.
        QTest::newRow("PNG whose pixels do not decode") << "S08" << "Damaged picture" << "Damaged PNG";
        // An empty message means that the picture itself is shown; the tool tip then describes it.
        QTest::newRow("Exif JPEG") << "S09" << "" << "JPEG picture, 320 × 200 pixels";
    }
    void viewStates()
    {
        QFETCH(QString, hn);
        QFETCH(QString, message);
        QFETCH(QString, why);
        auto *grid = child<TDBGrid>("DBGrid1");
        auto *view = child<TDBImage>("DBImage1");
        // Must have settled before anything is read, since for a picture with a sound header the
        // message depends on the decode.
        selectShown(grid, view, rowOf(hn));
        QCOMPARE(view->message(), message);
        QVERIFY2(view->toolTip().contains(why), qPrintable(view->toolTip()));
        // Image or message, never both and never neither.
        QCOMPARE(view->image().isNull(), !message.isEmpty());
        // The grid's cell agrees with the view, once the view has decoded the picture.
        const QModelIndex cell = grid->model()->index(rowOf(hn), patients()->pictureColumn());
        if (!message.isEmpty())
            QCOMPARE(cell.data().toString(), message);
    }

    void statusText_data()
    {
        QTest::addColumn<QString>("hn");
        QTest::addColumn<QString>("text");
        // The size is worked out from m_rows, which is filled by then: QtTest calls a data
        // function after initTestCase().
        QTest::newRow("JPEG JFIF") << "A02" << "JPEG 2000 × 1500, " + kb(row("A02").bytes.size());
        QTest::newRow("JPEG Exif") << "S09" << "JPEG 320 × 200, " + kb(row("S09").bytes.size());
        QTest::newRow("PNG") << "A01" << "PNG 300 × 200, " + kb(row("A01").bytes.size());
        QTest::newRow("GIF") << "A04" << "GIF 120 × 90, " + kb(row("A04").bytes.size());
        QTest::newRow("truncated PNG") << "S05" << "Damaged picture";
        QTest::newRow("text file") << "S03" << "Not a picture: 24 bytes";
        QTest::newRow("zero bytes") << "S02" << "Empty picture";
        QTest::newRow("NULL") << "S01" << "No picture";
    }
    void statusText()
    {
        QFETCH(QString, hn);
        QFETCH(QString, text);
        auto *grid = child<TDBGrid>("DBGrid1");
        const int column = patients()->pictureColumn();
        // Makes sure that pictureColumn() found the column named image before its cells are
        // judged.
        QCOMPARE(grid->model()->headerData(column, Qt::Horizontal).toString(), QStringLiteral("image"));
        const QModelIndex cell = grid->model()->index(rowOf(hn), column);
        QCOMPARE(cell.data().toString(), text);
        QVERIFY(!cell.data(Qt::ToolTipRole).toString().isEmpty());
        // The stored size stays as stored.
        const int width = grid->model()->index(rowOf(hn), 4).data().toString().toInt();
        // toInt() gives 0 for text that is not a number, which matches the 0 that stands for NULL
        // in m_rows.
        QCOMPARE(width, row(hn).width);
    }

    void storedSizeThatDisagreesIsPointedOut()
    {
        auto *model = child<TDBGrid>("DBGrid1")->model();
        const int r = rowOf(QStringLiteral("A03"));
        const QString says = QStringLiteral("The stored width × height, 640 × 480, differ from the picture's own 100 × 300");
        // The picture's cell has more to say in its tool tip, so the sentence is looked for within
        // it. The cells of the stored width and height, columns 4 and 5, have this sentence and
        // nothing else.
        QVERIFY(model->index(r, 2).data(Qt::ToolTipRole).toString().contains(says));
        QCOMPARE(model->index(r, 4).data(Qt::ToolTipRole).toString(), says);
        QCOMPARE(model->index(r, 5).data(Qt::ToolTipRole).toString(), says);
        // The difference is pointed out but not corrected: the cell goes on showing what is
        // stored.
        QCOMPARE(model->index(r, 4).data().toString(), QStringLiteral("640"));
        const int agrees = rowOf(QStringLiteral("A01"));
        QVERIFY(!model->index(agrees, 2).data(Qt::ToolTipRole).toString().contains(QStringLiteral("differ")));
        // Where the sizes agree the number has no tool tip at all.
        QVERIFY(model->index(agrees, 4).data(Qt::ToolTipRole).isNull());
    }

    void healthOfEachList()
    {
        auto *count1 = child<QLabel>("lblCount1");
        auto *count2 = child<QLabel>("lblCount2");
        // The caption counts the records, whatever their pictures are: 5 + 1 + 1 + 2 + 4 = 13.
        QCOMPARE(count1->text(), texts::kPatientCaption + QStringLiteral("13"));
        QCOMPARE(count2->text(), texts::kPersonCaption + QStringLiteral("2"));
        // Once checked: the PNG whose pixels are broken counts as damaged too, and the PNG
        // stored as 640 × 480 is fine but counted apart.
        QCOMPARE(count1->toolTip(),
                 QStringLiteral("Pictures: 5 fine, 1 NULL, 1 empty, 2 not pictures, 4 damaged\n"
                                "1 with a stored width × height that differs from the picture's own\n"
                                "10 without a patient name (no patient with that hn, or a part of the name is NULL)"));
        // The line about patient names is for the first list only.
        QCOMPARE(count2->toolTip(), QStringLiteral("Pictures: 2 fine, 0 NULL, 0 empty, 0 not pictures, 0 damaged"));
    }

    // A list long enough that its pictures are checked on several threads counts as one.
    void healthOfALongList()
    {
        const QString database = m_db + QStringLiteral("_long");
        createTables(database);
        // The server multiplies the 13 rows itself, 13 × 1600 = 20800, so no picture travels from
        // the test. The number added to hn keeps the keys apart, as in A01-1 and A01-2. It relies
        // on MariaDB's sequence tables, which supply seq_1_to_1600.
        TestDb::get().exec(QStringLiteral("INSERT INTO %1.patient_image SELECT CONCAT(p.hn, '-', s.seq), p.image_name, "
                                          "p.image, p.width, p.height, p.capture_date FROM %2.patient_image p "
                                          "JOIN seq_1_to_1600 s")
                               .arg(database, m_db));
        pointAt(database);
        QCOMPARE(pressShow().value(0).text, texts::kShowDone);
        // The figures below are those of the short list times 1600, such as 5 × 1600 = 8000 fine.
        // The names are the exception: the patient table of this database is empty, so all 20800
        // rows lack one.
        QCOMPARE(child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QStringLiteral("20800"));
        QCOMPARE(child<QLabel>("lblCount1")->toolTip(),
                 QStringLiteral("Pictures: 8000 fine, 1600 NULL, 1600 empty, 3200 not pictures, 6400 damaged\n"
                                "1600 with a stored width × height that differs from the picture's own\n"
                                "20800 without a patient name (no patient with that hn, or a part of the name is NULL)"));
    }

    void largerViewZoomsAndSaves()
    {
        auto *grid = child<TDBGrid>("DBGrid1");
        auto *view = child<TDBImage>("DBImage1");
        select(grid, rowOf(QStringLiteral("A01")));
        QTest::mouseDClick(view, Qt::LeftButton);
        PictureWindow *w = openPictureWindow();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        // The window is known by the key of its record, which shows that it opened for the
        // selected row.
        QCOMPARE(w->key(), QStringLiteral("hn A01"));
        QVERIFY(w->details().contains(QStringLiteral("PNG, 300 × 200 pixels, ")));
        QVERIFY(w->details().contains(QLocale::c().toString(row("A01").bytes.size()) + QStringLiteral(" bytes")));
        QVERIFY(w->details().contains(QStringLiteral("hn A01")));
        // The larger view has the picture at its full size, unlike the small view, which holds one
        // decoded to fit.
        QCOMPARE(w->image().size(), QSize(300, 200));
        QVERIFY(near(w->image().pixelColor(150, 100), QColor(220, 30, 40)));

        QVERIFY(w->fitting());
        // Kept for the comparison at the end: F must lead back to this very zoom, after steps that
        // have left it.
        const double fit = w->zoom();
        QTest::keyClick(w, Qt::Key_0);
        QCOMPARE(w->zoom(), 1.0);
        QVERIFY(!w->fitting());
        QTest::keyClick(w, Qt::Key_Plus);
        // One step is a factor of 1.25. From here two steps down give 1.0 and then 0.8.
        QCOMPARE(w->zoom(), 1.25);
        QTest::keyClick(w, Qt::Key_Minus);
        QTest::keyClick(w, Qt::Key_Minus);
        QCOMPARE(w->zoom(), 0.8);
        QWidget *viewport = w->findChild<QScrollArea *>()->viewport();
        const QPointF middle(viewport->width() / 2.0, viewport->height() / 2.0);
        // 120 is one notch of an ordinary wheel, in eighths of a degree. Turned away from the user
        // it is one step in: 0.8 × 1.25 = 1.0.
        QWheelEvent wheel(middle, viewport->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Delivered at once and straight to the viewport, so the zoom can be read on the next
        // line.
        QApplication::sendEvent(viewport, &wheel);
        QCOMPARE(w->zoom(), 1.0);
        QTest::keyClick(w, Qt::Key_F);
        QVERIFY(w->fitting());
        QCOMPARE(w->zoom(), fit);

        // Stored as a.jpg, but the bytes are a PNG.
        QCOMPARE(w->suggestedFileName(), QStringLiteral("a01.png"));
        const QString path = m_tmp.filePath(QStringLiteral("a01.png"));
        QVERIFY(w->saveTo(path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Compared with what the server returns now, not with m_rows, so the file must match the
        // stored bytes and not a picture encoded again.
        const auto stored = TestDb::get().query(QStringLiteral("SELECT image FROM %1.patient_image WHERE hn = 'A01'").arg(m_db));
        QCOMPARE(sha256(saved.readAll()), sha256(stored->bytes(0, 0)));

        const QString nowhere = m_tmp.filePath(QStringLiteral("no-such-folder/a01.png"));
        // Starts as true, so the check below can pass only if saveTo() ran and returned false.
        bool ok = true;
        // The box is modal and would hold saveTo() until someone closed it; the helper closes it
        // and reports what it said.
        const QList<SeenBox> boxes = closingBoxes([&] { ok = w->saveTo(nowhere); });
        QVERIFY(!ok);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Cannot save the picture to \"%1\": ").arg(nowhere)),
                 qPrintable(boxes[0].text));
        QVERIFY(!QFile::exists(nowhere));
    }

    void doubleClickOnARowOpensItsPicture_data()
    {
        QTest::addColumn<QString>("hn");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("canSave");
        QTest::newRow("JPEG") << "A02" << "jpg" << true;
        // A damaged picture can still be saved: the suffix follows the format its bytes show, and
        // the bytes are written unchanged.
        QTest::newRow("damaged PNG, saved as it is") << "S05" << "png" << true;
        // The stored name is notes.txt, but the suffix comes from the bytes, and for an unknown
        // format that is bin.
        QTest::newRow("not a picture") << "S03" << "bin" << true;
        QTest::newRow("NULL") << "S01" << "bin" << false;
    }
    void doubleClickOnARowOpensItsPicture()
    {
        QFETCH(QString, hn);
        QFETCH(QString, suffix);
        QFETCH(bool, canSave);
        auto *grid = child<TDBGrid>("DBGrid1");
        const QModelIndex cell = grid->model()->index(rowOf(hn), 1);
        // As a window system delivers it: press, release, press with the double click, release.
        const QPoint at = grid->visualRect(cell).center();
        // A whole click comes before the double click, so the row is already selected when the
        // second press arrives.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
        PictureWindow *w = openPictureWindow();
        QVERIFY(w);
        QCOMPARE(w->key(), QStringLiteral("hn ") + hn);
        QCOMPARE(QFileInfo(w->suggestedFileName()).suffix(), suffix);
        QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("btSave"))->isEnabled(), canSave);
        // A NULL has no bytes to write: the disabled button is all there is to check.
        if (!canSave)
            return;
        const QString path = m_tmp.filePath(hn + QLatin1Char('.') + suffix);
        QVERIFY(w->saveTo(path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The same bytes for every kind that can be saved, the cut PNG and the text included.
        QCOMPARE(sha256(saved.readAll()), sha256(row(hn).bytes));
    }

    void saveNamesTheRealFormat()
    {
        using pictures::Format;
        QCOMPARE(pictures::withRealSuffix("/x/photo.jpg", Format::Png), QStringLiteral("/x/photo.png"));
        QCOMPARE(pictures::withRealSuffix("/x/photo", Format::Png), QStringLiteral("/x/photo.png"));
        // A suffix that already fits the format is left alone, its spelling and capitals too.
        QCOMPARE(pictures::withRealSuffix("/x/photo.JPEG", Format::Jpeg), QStringLiteral("/x/photo.JPEG"));
        // Here .2024 is part of the name and not a picture suffix, so tif is added after it; .jpg
        // in the first line is one and is replaced.
        QCOMPARE(pictures::withRealSuffix("/x/scan.2024", Format::Tiff), QStringLiteral("/x/scan.2024.tif"));
        QCOMPARE(pictures::withRealSuffix("/x/blob.png", Format::Unknown), QStringLiteral("/x/blob.bin"));
    }

    void barIsEmptyOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("box");
        QTest::newRow("success") << "" << "" << texts::kShowDone;
        // Nothing is expected to listen on port 1, so Show fails on connecting, before any list is
        // fetched.
        QTest::newRow("no server on the port") << "" << "1" << texts::showFailed(m_db);
        // Fails later than the row above: the patient list can be fetched, the person list cannot.
        QTest::newRow("person list fails") << "_noperson" << "" << texts::showFailed(m_db + QStringLiteral("_noperson"));
    }
    void barIsEmptyOnEveryWayOut()
    {
        QFETCH(QString, database);
        QFETCH(QString, port);
        QFETCH(QString, box);
        // The texts in the data table name the same database, suffix included. An empty port
        // leaves the one that pointAt() has set.
        pointAt(m_db + database);
        if (!port.isEmpty())
            m_form.type("txtPort", port);
        auto *bar = child<QProgressBar>("ProgressBar1");
        const QList<SeenBox> boxes = pressShow();
        // One box on each way out: a failure must not be followed by the box that reports success.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, box);
        QCOMPARE(bar->minimum(), 0);
        // A busy bar has a maximum of 0, so the range is checked along with the value: value 0
        // alone would not tell a bar at rest from a busy one.
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        // The wait cursor is taken back on failure as well; one left over would stay for the whole
        // application.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // A query the server is slow to answer: meanwhile the bar moves as busy and the window
    // goes on painting; afterwards the lists are filled as usual.
    void windowPaintsWhileTheListIsFetched()
    {
        const TestDb &db = TestDb::get();
        const QString slow = m_db + QStringLiteral("_slow");
        createTables(slow);
        auto root = db.root(slow);
        // The table makes way for a view of the same name, so the program's own query runs
        // unchanged and just takes longer.
        root->execute(QStringLiteral("RENAME TABLE patient_image TO stored_image"));
        root->execute(QStringLiteral("INSERT INTO stored_image SELECT * FROM %1.patient_image LIMIT 4").arg(m_db));
        // SLEEP() returns 0 when its time is up, so the condition keeps every row and merely
        // delays it: four rows at 0.15 seconds make about 0.6 seconds.
        root->execute(QStringLiteral("CREATE VIEW patient_image AS SELECT * FROM stored_image WHERE SLEEP(0.15) = 0"));
        pointAt(slow);

        auto *bar = child<QProgressBar>("ProgressBar1");
        // Needs no Q_OBJECT, as it overrides a virtual function and has no signals or slots of its
        // own.
        struct PaintCounter : QObject
        {
            QProgressBar *bar = nullptr;
            int paintsWhileBusy = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                // Counts paintings only while the bar is busy; those before and after the fetch
                // prove nothing.
                if (e->type() == QEvent::Paint && bar->maximum() == 0)
                    ++paintsWhileBusy;
                // Passes the event on, so that the bar still paints itself.
                return false;
            }
        } counter;
        counter.bar = bar;
        bar->installEventFilter(&counter);
        bool busySeen = false;
        QTimer watch;
        // The timer fires only if the event loop runs, so with the UI thread blocked by the fetch
        // busySeen would stay false.
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (bar->maximum() == 0) {
                busySeen = true;
                // Asks for a painting each time, so the count does not depend on whether the style
                // animates a busy bar.
                bar->update();
            }
        });
        watch.start();
        const QList<SeenBox> boxes = pressShow();
        watch.stop();
        // The counter is a local object and the bar outlives it, so the filter comes off once the
        // measuring is over.
        bar->removeEventFilter(&counter);
        QCOMPARE(boxes.value(0).text, texts::kShowDone);
        QVERIFY(busySeen);
        QVERIFY2(counter.paintsWhileBusy > 0, "the bar was never painted while the list was fetched");
        // The slow way must end as the quick one does, with the bar back at rest and the list
        // filled.
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QStringLiteral("4"));
        QVERIFY(settled(child<TDBImage>("DBImage1")));
        QVERIFY(near(shownColour(child<TDBImage>("DBImage1")), QColor(220, 30, 40)));
    }
};

// The program needs a QApplication, which this macro sets up before the cases run. The include
// after it supplies the code for the Q_OBJECT class, which is declared in a source file and not in
// a header.
QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
