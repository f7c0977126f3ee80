// The Connect command through the real window against the real server: the success box, the
// one error box for every way of failing, and the connections it leaves behind.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "db/TADOConnection.h"
#include "tests/support/Boxes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

// Counting the connections of a user of the test's own (the fixture makes it) sees no other
// test's; ctest runs these cases one at a time.
const QString kUser = QStringLiteral("sa_connect");

} // namespace

class TestConnect : public QObject
{
    Q_OBJECT
private:
    Window m_form;
    bool m_driverGone = false;

    void set(const char *field, const QString &text) { m_form.type(field, text); }
    QList<SeenBox> pressConnect() { return m_form.press("btConnect"); }

private slots:
    void init()
    {
        m_form.open();
        set("txtUsername", kUser);
        m_form.pointAtFixture();
    }
    void cleanup()
    {
        m_form.close();
        if (!m_driverGone)
            QTRY_COMPARE(TestDb::get().connectionsOf(kUser), 0);
    }

    void successBox()
    {
        const QList<SeenBox> boxes = pressConnect();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Information"));
        QCOMPARE(boxes[0].icon, QMessageBox::Information);
        QCOMPARE(boxes[0].text, texts::connected());
        QVERIFY(m_form->adoConnec());
        QVERIFY(m_form->adoConnec()->connected());
        QCOMPARE(TestDb::get().connectionsOf(kUser), 1);
    }

    void hostNameAndPaddedValuesStillConnect()
    {
        // "localhost" would mean the system's socket to the driver; the host's own name is TCP.
        set("txtServer", QStringLiteral("  127.0.0.1 "));
        const QList<SeenBox> boxes = pressConnect();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Information);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("wrong password") << "txtPassword" << "not-the-password";
        QTest::newRow("wrong user") << "txtUsername" << "nobody";
        QTest::newRow("unknown database") << "txtDatabase" << "no_such_db";
        QTest::newRow("nothing listening on the port") << "txtPort" << "1";
        QTest::newRow("empty user") << "txtUsername" << "";
        QTest::newRow("user of another name") << "txtUsername" << "sa_connect_x";
        QTest::newRow("password with a semicolon") << "txtPassword" << "12;x";
        QTest::newRow("database with an injected key") << "txtDatabase" << "marvo;Database=mysql";
    }
    void failures()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        const QByteArray name = field.toLatin1();
        const QString right = m_form.field(name.constData())->text();
        set(name.constData(), value);
        const QList<SeenBox> boxes = pressConnect();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text, texts::connectFailed(m_form.field("txtDatabase")->text()));
        QVERIFY(m_form->adoConnec());
        QVERIFY(!m_form->adoConnec()->connected());
        // And the window goes on: the right settings connect again.
        set(name.constData(), right);
        QCOMPARE(pressConnect().value(0).icon, QMessageBox::Information);
    }

    void connectTwiceKeepsOnlyTheNewest()
    {
        QCOMPARE(pressConnect().size(), 1);
        std::weak_ptr<TADOConnection> first = m_form->adoConnec();
        const QList<SeenBox> boxes = pressConnect();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::connected());
        QVERIFY(first.expired());
        QVERIFY(m_form->adoConnec()->connected());
        QTRY_COMPARE(TestDb::get().connectionsOf(kUser), 1);
    }

    // In a process of its own: the driver manager reads its driver list once.
    void driverNotRegistered()
    {
        QTemporaryDir empty;
        QFile ini(empty.filePath(QStringLiteral("odbcinst.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.close();
        qputenv("ODBCSYSINI", empty.path().toLocal8Bit());
        m_driverGone = true;
        const QList<SeenBox> boxes = pressConnect();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::connectFailed());
    }
};

QTEST_MAIN(TestConnect)
#include "tst_connect.moc"
