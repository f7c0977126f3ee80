// A long session: a hundred presses of Show, and of Connect, on the demo data. Replaced
// connections, data sets and data sources must go, so the server sees no more than the start-up
// module's connection and the window's newest, and the process does not grow.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include "data/DMProjectUnit.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "tests/support/Boxes.h"
#include "tests/support/Reliability.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

// A user of this test's own, so that the count sees no other test's connections.
const QString kUser = QStringLiteral("sa_repeat");
constexpr int kPresses = 100;

} // namespace

class TestRepeat : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;

    void type(const char *field, const QString &text) { testing::type(FormOrvane, field, text); }

private slots:
    void initTestCase()
    {
#ifdef ORVANE_SANITIZE
        // The sanitizer's allocator keeps a cache of freed memory per thread, which resident
        // memory counts as growth; a few pool threads keep that cache small.
        QThreadPool::globalInstance()->setMaxThreadCount(3);
#endif
        const TestDb &db = TestDb::get();
        db.exec(QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(kUser, db.password));
        db.exec(QStringLiteral("GRANT SELECT ON marvo.* TO '%1'@'127.0.0.1'").arg(kUser));
        // The start-up module logs in as the same user, so that its connection is counted too.
        QVERIFY(useDataSource(m_tmp.filePath(QStringLiteral("odbc.ini")), {QStringLiteral("marvo"), kUser, db.password}));
    }
    void init()
    {
        const QList<SeenBox> boxes = startApplication();
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes.first().text));
        QVERIFY(DMProject->ADOConn->connected());
        FormOrvane->show();
        pointAt(FormOrvane, TestDb::get().port);
        type("txtUsername", kUser);
    }
    void cleanup()
    {
        stopApplication();
        QTRY_COMPARE(TestDb::get().connectionsOf(kUser), 0);
    }

    void pressedAHundredTimes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("Show") << "Button1" << texts::kShowDone;
        QTest::newRow("Connect") << "btConnect" << texts::connected();
    }
    void pressedAHundredTimes()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        auto *b = FormOrvane->findChild<QPushButton *>(button);
        qint64 afterSecond = 0;
        for (int press = 1; press <= kPresses; ++press) {
            const QList<SeenBox> boxes = closingBoxes([b] { b->click(); });
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].text, text);
            // The server drops a closed connection from its list a moment after the client goes.
            QTRY_COMPARE(TestDb::get().connectionsOf(kUser), 2);
            if (press == 2)
                afterSecond = residentBytes();
        }
        const qint64 afterLast = residentBytes();
        qInfo("resident after press 2: %lld KiB, after press %d: %lld KiB", afterSecond / 1024, kPresses,
              afterLast / 1024);
        QVERIFY2(afterLast <= afterSecond + afterSecond / 10,
                 qPrintable(QStringLiteral("grew from %1 to %2 KiB").arg(afterSecond / 1024).arg(afterLast / 1024)));
    }

    // An impatient second press, queued while the first Show runs: the window takes no input
    // while a command runs, so Show ends in its one box, the window keeps one current
    // connection, and the lists show the demo data.
    void pressedAgainWhileShowRuns_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("Show") << "Button1";
        QTest::newRow("Connect") << "btConnect";
    }
    void pressedAgainWhileShowRuns()
    {
        QFETCH(QString, second);
        auto *show = FormOrvane->findChild<QPushButton *>(QStringLiteral("Button1"));
        auto *again = FormOrvane->findChild<QPushButton *>(second);
        const QList<SeenBox> boxes = closingBoxes([show, again] {
            QMetaObject::invokeMethod(again, &QPushButton::click, Qt::QueuedConnection);
            show->click();
        });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Show Done"));
        for (const SeenBox &box : boxes)
            QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));
        QVERIFY(!QApplication::overrideCursor());
        QTRY_COMPARE(TestDb::get().connectionsOf(kUser), 2);
        const auto patients = TestDb::get().query(QStringLiteral("SELECT COUNT(*) FROM patient_image"))->text(0, 0);
        QCOMPARE(child<QLabel>(FormOrvane, "lblCount1")->text(), texts::kPatientCaption + patients);
    }
};

QTEST_MAIN(TestRepeat)
#include "tst_repeat.moc"
