// Start-up: the main window, then the data module on the data source marvo; failures there are
// shown one box each and start-up goes on to a window that works. The driver manager reads its
// data sources once per process, so ctest runs each case in a process of its own.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Startup.h"
#include "widgets/Application.h"
#include "data/DMProjectUnit.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "tests/support/Boxes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

// Starts the application under different ODBC settings and looks at the boxes, the main window
// FormOrvane and the data module DMProject that result. A test sets ODBCINI first, through
// useDataSource or directly, and only then calls startApplication, which returns the boxes shown
// on the way. Cleanup stops the application and puts the fixture's ODBCINI back. The module's
// connection and the window's own connection are independent, so a test may break the first and
// still expect the second to work.
class TestStartup : public QObject
{
    Q_OBJECT
private:
    // Holds the ini files the tests write; the directory goes away with the test object.
    QTemporaryDir m_tmp;
    QByteArray m_goodIni;

    // Works on the global FormOrvane, so startApplication must have run. The boxes come back
    // through the parameter.
    void pressConnectWithFixtureSettings(QList<SeenBox> &boxes)
    {
        pointAt(FormOrvane, TestDb::get().port);
        boxes = press(FormOrvane, "btConnect");
    }

private slots:
    void initTestCase()
    {
        // The fixture has to exist before the next line, as setting it up provides the ODBCINI
        // value to be remembered.
        TestDb::get();
        m_goodIni = qgetenv("ODBCINI");
    }
    void cleanup()
    {
        stopApplication();
        qputenv("ODBCINI", m_goodIni);
    }

    void workingDataSourceOpensAndStaysOpen()
    {
        const QList<SeenBox> boxes = startApplication();
        // first() needs a non-empty list, hence the condition around the message.
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes.first().text));
        QVERIFY(FormOrvane);
        QVERIFY(DMProject);
        // Being a child of the application object, the module is deleted with it at the latest.
        QCOMPARE(DMProject->parent(), qApp);
        QVERIFY(DMProject->ADOConn->connected());
        QVERIFY(DMProject->ADODataSet1->active());
        QCOMPARE(DMProject->ADODataSet1->recordCount(), 5);
        const auto &ds = *DMProject->ADODataSet1;
        QCOMPARE(ds.fieldIndex(QStringLiteral("name")), 1);
        QCOMPARE(ds.text(0, 0), QStringLiteral("10"));
        QCOMPARE(ds.text(0, 1), QStringLiteral("ชำระเงินเอง"));

        // Whatever the window does, the module's connection stays open.
        QList<SeenBox> seen;
        pressConnectWithFixtureSettings(seen);
        QCOMPARE(seen.size(), 1);
        QVERIFY(DMProject->ADOConn->connected());
        QVERIFY(DMProject->ADODataSet1->active());
    }

    void missingDataSourceShowsBothFailuresThenAWorkingWindow()
    {
        // The driver is registered; no file defines the data source.
        const QString sys = m_tmp.filePath(QStringLiteral("sys"));
        QVERIFY(QDir().mkpath(sys));
        // Only odbcinst.ini is copied, so the driver can be found but this directory has no
        // odbc.ini. ODBCINI then names a file that is never created.
        QVERIFY(QFile::copy(TestDb::get().dir + QStringLiteral("/odbc/odbcinst.ini"), sys + QStringLiteral("/odbcinst.ini")));
        qputenv("ODBCSYSINI", sys.toLocal8Bit());
        qputenv("ODBCINI", m_tmp.filePath(QStringLiteral("none.ini")).toLocal8Bit());
        const QList<SeenBox> boxes = startApplication();
        // Opening the connection and opening the data set fail separately, which gives one box
        // each.
        QCOMPARE(boxes.size(), 2);
        for (const SeenBox &box : boxes) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.title, Application::title());
            QVERIFY2(box.text.contains(QLatin1String("Data source name not found")), qPrintable(box.text));
            QVERIFY(box.text.endsWith(QLatin1Char('.')));
        }
        QVERIFY(!DMProject->ADOConn->connected());
        QVERIFY(!DMProject->ADODataSet1->active());
        // startApplication creates the window without showing it, so the test does that itself
        // below.
        QVERIFY(FormOrvane && !FormOrvane->isVisible());

        FormOrvane->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(FormOrvane));
        QList<SeenBox> seen;
        // Connect takes its settings from the window's fields, so the missing data source doesn't
        // matter to it.
        pressConnectWithFixtureSettings(seen);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().text, texts::connected());
    }

    void missingTableLeavesTheConnectionOpen()
    {
        QVERIFY(useDataSource(m_tmp.filePath(QStringLiteral("nopttype.ini")), {QStringLiteral("nopttype"), QStringLiteral("sa"), QString()}));
        const QList<SeenBox> boxes = startApplication();
        // One box, not two: the login succeeds and only the query on the absent pttype table
        // fails.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().text.contains(QLatin1String("pttype")), qPrintable(boxes.first().text));
        QVERIFY(boxes.first().text.endsWith(QLatin1Char('.')));
        QVERIFY(DMProject->ADOConn->connected());
        QVERIFY(!DMProject->ADODataSet1->active());
    }

    void wrongPasswordInTheDataSourceIsShownWithoutIt()
    {
        QVERIFY(useDataSource(m_tmp.filePath(QStringLiteral("badpw.ini")),
                              {QStringLiteral("marvo"), QStringLiteral("sa"), QStringLiteral("Wrong-Secret-77")}));
        const QList<SeenBox> boxes = startApplication();
        // The server refuses the login for the connection and again for the data set, so both
        // texts have to be searched for the password.
        QCOMPARE(boxes.size(), 2);
        for (const SeenBox &box : boxes) {
            QVERIFY2(box.text.contains(QLatin1String("Access denied")), qPrintable(box.text));
            QVERIFY(!box.text.contains(QLatin1String("Wrong-Secret-77")));
        }
    }

    void closingTheWindowEndsWithCodeZero()
    {
        QVERIFY(startApplication().isEmpty());
        // The timer can fire only once runApplication below has its event loop going. Closing the
        // window is what ends that loop; without it the call would not return.
        QTimer::singleShot(0, [] {
            QTRY_VERIFY(FormOrvane->isVisible());
            QVERIFY(FormOrvane->isMaximized() || FormOrvane->windowState() & Qt::WindowMaximized);
            FormOrvane->close();
        });
        QCOMPARE(runApplication(), 0);
        // By the time runApplication returns, the window and the module are gone and both globals
        // read as null.
        QVERIFY(!FormOrvane);
        QVERIFY(!DMProject);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
