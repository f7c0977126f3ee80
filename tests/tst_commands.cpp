// Connect and Show return to the event loop at once and go on from there: pressed through the
// accessibility action as screen readers and switch access press them, cancelled with Escape
// while the server makes them wait, the window deaf to input meanwhile, and closed in the middle
// of one, which ends the program at once with every connection let go of.
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/Startup.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "exec/Executor.h"
#include "tests/support/Boxes.h"
#include "tests/support/Reliability.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"
#include "widgets/PictureWindow.h"
#include "widgets/TDBGrid.h"

using namespace testing;

namespace {

// A user of this test's own, whose statements and connections the server lists apart.
const QString kUser = QStringLiteral("sa_commands");
const QString kDatabase = QStringLiteral("cmd_lists");
// Its patient list takes a second: each of its ten rows waits a tenth of one.
const QString kSlowDatabase = QStringLiteral("cmd_slow");

// Its patient list (48 MB) is read in parts, over several connections at once.
const QString kPartsDatabase = QStringLiteral("cmd_parts");
// Ten patient pictures and five persons'; with a condition, patient_image is a view of the
// rows that applies it to each.
QStringList listTables(const QString &condition)
{
    return {schema::patientTable(),
            schema::patientImageTable(QStringLiteral("patient_rows")),
            QStringLiteral("INSERT INTO patient_rows SELECT LPAD(seq, 9, '0'), CONCAT('p', seq), REPEAT('x', seq), 1, 1,"
                           " '2024-01-01' FROM seq_1_to_10"),
            QStringLiteral("CREATE %1 patient_image AS SELECT * FROM patient_rows%2")
                .arg(condition.isEmpty() ? QStringLiteral("TABLE") : QStringLiteral("VIEW"), condition),
            schema::personImageTable(),
            QStringLiteral("INSERT INTO person_image (person_id) SELECT seq FROM seq_1_to_5")};
}

// Statements of the window's user that the server holds back for a lock.
int waitingForALock()
{
    return TestDb::get().waitingForALock(kUser);
}

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

} // namespace

class TestCommands : public QObject
{
    Q_OBJECT
private:
    Window m_form;

    template<typename T = QWidget>
    T *w(const char *name) const
    {
        return m_form.child<T>(name);
    }
    void pointAt(const QWidget *form, const QString &database, int port = TestDb::get().port)
    {
        testing::pointAt(form, port);
        type(form, "txtUsername", kUser);
        type(form, "txtDatabase", database);
    }
    QList<SeenBox> press(const char *button) { return m_form.press(button); }
    // A root session that holds the table locked for writing while it lives.
    std::shared_ptr<TADOConnection> lock(const QString &table, const QString &database = kDatabase)
    {
        auto session = TestDb::get().root(database);
        session->execute(QStringLiteral("LOCK TABLES %1 WRITE").arg(table));
        return session;
    }

private slots:
    void initTestCase()
    {
        const TestDb &db = TestDb::get();
        makeDatabase(kDatabase, listTables(QString()));
        makeDatabase(kSlowDatabase, listTables(QStringLiteral(" WHERE SLEEP(0.1) = 0")));
        makeDatabase(kPartsDatabase,
                     {schema::patientTable(), schema::patientImageTable(),
                      QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'p.jpg', REPEAT('x', 1 << 20), 1, 1,"
                                     " '2024-01-01' FROM seq_1_to_48"),
                      schema::personImageTable(), QStringLiteral("INSERT INTO person_image (person_id) SELECT seq FROM seq_1_to_5")});
        db.exec(QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(kUser, db.password));
        for (const QString &database : {kDatabase, kSlowDatabase, kPartsDatabase})
            db.exec(QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'127.0.0.1'").arg(database, kUser));
    }
    void init()
    {
        m_form.open();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        pointAt(m_form.get(), kDatabase);
    }
    void cleanup()
    {
        QVERIFY(!m_form.get() || !m_form->commandRunning());
        QVERIFY(!QApplication::overrideCursor());
        m_form.close();
        QTRY_COMPARE(TestDb::get().connectionsOf(kUser), 0);
    }

    // The press returns at once, however long Show then takes, and Show ends as it always has.
    void pressReturnsAtOnce_data()
    {
        QTest::addColumn<bool>("accessible");
        QTest::newRow("accessibility action") << true;
        QTest::newRow("click") << false;
    }
    void pressReturnsAtOnce()
    {
        QFETCH(bool, accessible);
        pointAt(m_form.get(), kSlowDatabase);
        auto *show = w<QPushButton>("Button1");
        QAccessibleActionInterface *action = QAccessible::queryAccessibleInterface(show)->actionInterface();
        QVERIFY(action);
        QVERIFY(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QElapsedTimer clock;
        qint64 returned = 0, done = 0;
        bool goesOn = false;
        const QList<SeenBox> boxes = closingBoxes([&] {
            QSignalSpy finished(m_form.get(), &TFormOrvane::commandFinished);
            clock.start();
            if (accessible)
                action->doAction(QAccessibleActionInterface::pressAction());
            else
                show->click();
            returned = clock.nsecsElapsed();
            // Back before the server has answered: the command, started or still to start,
            // goes on from the event loop.
            goesOn = finished.isEmpty();
            QVERIFY(finished.wait(30000));
            done = clock.nsecsElapsed();
        });
        qInfo("%s returned after %.3f ms; Show ended after %.0f ms", accessible ? "doAction" : "click()", ms(returned), ms(done));
        QVERIFY2(goesOn, "the press returned only once Show had ended");
        QVERIFY(ms(done) >= 1000);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        QCOMPARE(w<QLabel>("lblCount1")->text(), texts::kPatientCaption + QStringLiteral("10"));
    }

    // Escape while the server makes the command wait: the command ends there and then without
    // a box, the lists as they were, the statement killed on the server; the window works on.
    void escapeCancels_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("waitsFor");
        QTest::addColumn<bool>("patientListReplaced");
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("held"); // statements the lock holds back, at least
        QTest::newRow("Connect, opening the connection") << "btConnect" << "server" << false << kDatabase << 0;
        QTest::newRow("Show, opening the connection") << "Button1" << "server" << false << kDatabase << 0;
        QTest::newRow("Show, patient list locked") << "Button1" << "patient_image" << false << kDatabase << 1;
        QTest::newRow("Show, person list locked") << "Button1" << "person_image" << true << kDatabase << 1;
        // The key query done, every part waits: all of Show's connections are stopped.
        QTest::newRow("Show, patient list in parts, patients locked") << "Button1" << "patient" << false << kPartsDatabase << 2;
    }
    void escapeCancels()
    {
        QFETCH(QString, button);
        QFETCH(QString, waitsFor);
        QFETCH(bool, patientListReplaced);
        QFETCH(QString, database);
        QFETCH(int, held);
        pointAt(m_form.get(), database);
        QCOMPARE(press("Button1").value(0).text, texts::kShowDone);
        auto *grid1 = w<TDBGrid>("DBGrid1");
        auto *grid2 = w<TDBGrid>("DBGrid2");
        const auto before1 = grid1->dataSource(), before2 = grid2->dataSource();
        const QString count1 = w<QLabel>("lblCount1")->text(), count2 = w<QLabel>("lblCount2")->text();

        std::unique_ptr<SilentListener> silent;
        std::shared_ptr<TADOConnection> locker;
        if (waitsFor == QLatin1String("server")) {
            silent = std::make_unique<SilentListener>();
            w<QLineEdit>("txtPort")->setText(QString::number(silent->port()));
        } else {
            locker = lock(waitsFor, database);
        }
        QSignalSpy finished(m_form.get(), &TFormOrvane::commandFinished);
        QElapsedTimer clock;
        qint64 cancelled = 0;
        bool endedWithTheKey = false;
        const QList<SeenBox> boxes = closingBoxes([&] {
            w<QPushButton>(qPrintable(button))->click();
            // A job is running while the window shows the busy pointer.
            QTRY_COMPARE(m_form->cursor().shape(), Qt::BusyCursor);
            if (locker)
                QTRY_VERIFY(waitingForALock() >= held);
            QVERIFY(m_form->commandRunning());
            clock.start();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            cancelled = clock.nsecsElapsed();
            // Ended there and then, within the key's own handling, waiting for nothing.
            endedWithTheKey = !m_form->commandRunning() && finished.count() == 1;
        });
        QVERIFY(!m_form->commandRunning());
        QCOMPARE(finished.count(), 1);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).text));
        if (locker) {
            QTRY_COMPARE(waitingForALock(), 0);
            qInfo("ended %.3f ms after Escape; the server dropped the statement %lld ms after it", ms(cancelled), clock.elapsed());
        } else {
            qInfo("ended %.3f ms after Escape", ms(cancelled));
        }
        QVERIFY(endedWithTheKey);

        if (patientListReplaced)
            QVERIFY(grid1->dataSource() != before1);
        else {
            QCOMPARE(grid1->dataSource(), before1);
            QCOMPARE(w<QLabel>("lblCount1")->text(), count1);
        }
        QCOMPARE(grid2->dataSource(), before2);
        QCOMPARE(w<QLabel>("lblCount2")->text(), count2);
        QCOMPARE(grid2->model()->rowCount(), 5);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);
        auto *bar = w<QProgressBar>("ProgressBar1");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);

        // What the cancelled job brings back later shows nothing either.
        const QList<SeenBox> later = closingBoxes([&] {
            silent.reset();
            locker.reset();
            QVERIFY(exec::waitForAll(QDeadlineTimer(30000)));
            QCoreApplication::processEvents();
        });
        QVERIFY2(later.isEmpty(), qPrintable(later.value(0).text));
        QCOMPARE(w<QLabel>("lblCount2")->text(), count2);

        // And the window takes input and commands again.
        w<QLineEdit>("txtDBType")->setFocus();
        QTest::keyClicks(w<QLineEdit>("txtDBType"), "x");
        QCOMPARE(w<QLineEdit>("txtDBType")->text(), QStringLiteral("Mysqlx"));
        pointAt(m_form.get(), kDatabase);
        QCOMPARE(press("Button1").value(0).text, texts::kShowDone);
    }

    // While a command runs the window neither types nor clicks, moves the focus nor starts a
    // second command; it paints on.
    void inputIsIgnoredWhileACommandRuns()
    {
        QCOMPARE(press("Button1").value(0).text, texts::kShowDone);
        auto locker = lock(QStringLiteral("patient_image"));
        auto *database = w<QLineEdit>("txtDatabase");
        auto *connect = w<QPushButton>("btConnect");
        auto *grid1 = w<TDBGrid>("DBGrid1");
        const QList<SeenBox> boxes = closingBoxes([&] {
            database->setFocus();
            w<QPushButton>("Button1")->click();
            QTRY_COMPARE(waitingForALock(), 1);

            QSignalSpy connectPressed(connect, &QAbstractButton::clicked);
            QTest::keyClicks(database, "zz");
            QTest::keyClick(database, Qt::Key_Return);
            QTest::keyClick(database, Qt::Key_C, Qt::AltModifier);
            QTest::keyClick(database, Qt::Key_Tab);
            // Clicks as the window system delivers them, to the window.
            QWindow *window = m_form->windowHandle();
            QTest::mouseClick(window, Qt::LeftButton, {}, connect->mapTo(m_form.get(), connect->rect().center()));
            const QPoint row = grid1->visualRect(grid1->model()->index(0, 0)).center();
            QTest::mouseDClick(window, Qt::LeftButton, {}, grid1->viewport()->mapTo(m_form.get(), row));
            // A shortcut's press comes a moment later, if at all.
            QVERIFY(!connectPressed.wait(300));
            QCOMPARE(database->text(), kDatabase);
            QCOMPARE(QApplication::focusWidget(), database);
            for (QWidget *top : QApplication::topLevelWidgets())
                QVERIFY(!qobject_cast<PictureWindow *>(top));
            QVERIFY(m_form->commandRunning());

            // The window still paints.
            struct Painted : QObject
            {
                bool seen = false;
                bool eventFilter(QObject *, QEvent *e) override
                {
                    seen = seen || e->type() == QEvent::Paint;
                    return false;
                }
            } painted;
            w("lblCount1")->installEventFilter(&painted);
            w("lblCount1")->update();
            QTRY_VERIFY(painted.seen);
            w("lblCount1")->removeEventFilter(&painted);

            QTest::keyClick(database, Qt::Key_Escape);
        });
        QVERIFY(boxes.isEmpty());
        QVERIFY(!m_form->commandRunning());
    }

    // Closing the window in the middle of a command: the program's loop ends at once with code
    // 0, the cancelled work ends soon after, and the server sees none of the window's
    // connections left.
    void closingDuringACommandEndsAtOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("waitsFor");
        QTest::newRow("Show, patient list locked") << "Button1" << "patient_image";
        QTest::newRow("Connect to a server that never answers") << "btConnect" << "server";
    }
    void closingDuringACommandEndsAtOnce()
    {
        QFETCH(QString, button);
        QFETCH(QString, waitsFor);
        m_form.close();
        std::unique_ptr<SilentListener> silent;
        std::shared_ptr<TADOConnection> locker;
        if (waitsFor == QLatin1String("server"))
            silent = std::make_unique<SilentListener>();
        else
            locker = lock(waitsFor);

        QVERIFY(startApplication().isEmpty());
        pointAt(FormOrvane, kDatabase, silent ? silent->port() : TestDb::get().port);
        QElapsedTimer clock;
        QTimer::singleShot(0, this, [&] {
            // Closed however the waiting ends, so that the loop cannot outlive a failure here.
            struct CloseAtEnd
            {
                QElapsedTimer &clock;
                ~CloseAtEnd()
                {
                    clock.start();
                    FormOrvane->close();
                }
            } closeAtEnd{clock};
            QTRY_VERIFY(FormOrvane->isVisible());
            child<QPushButton>(FormOrvane, qPrintable(button))->click();
            QTRY_COMPARE(FormOrvane->cursor().shape(), Qt::BusyCursor);
            if (locker)
                QTRY_COMPARE(waitingForALock(), 1);
        });
        const int code = runApplication();
        const qint64 ended = clock.nsecsElapsed();
        // The connection to the silent server waits for its time-out: the loop did not.
        const bool jobStillWaiting = silent && !exec::waitForAll(QDeadlineTimer(0));
        QCOMPARE(code, 0);
        QVERIFY(!FormOrvane);
        qInfo("the loop ended %.3f ms after the window closed", ms(ended));
        QVERIFY(!silent || jobStillWaiting);

        if (locker) {
            // Killed on the server, the job ends without the lock being let go of.
            QVERIFY(exec::waitForAll(QDeadlineTimer(10000)));
            qInfo("the cancelled job ended %.0f ms after the window closed", ms(clock.nsecsElapsed()));
            QCOMPARE(waitingForALock(), 0);
        } else {
            silent.reset();
            QVERIFY(exec::waitForAll(QDeadlineTimer(30000)));
        }
        QTRY_COMPARE(TestDb::get().connectionsOf(kUser), 0);
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
