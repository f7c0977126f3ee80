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
const QString kReasonPassword = QStringLiteral("reason_pw_41");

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

    // After a failed command Connect's tool tip says why, in the driver's words, and never with
    // the password typed, even where the driver repeats it; the boxes stay as they are.
    void reasonInTheToolTip_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        // Its own user, whose password is long enough to be told from the rest of a message and
        // is also the name of a database that does not exist.
        const QString echoed = kReasonPassword;
        for (const char *button : {"btConnect", "Button1"}) {
            QTest::addRow("%s, refused password", button)
                << button << "txtPassword" << QStringLiteral("not-%1").arg(kReasonPassword) << "Access denied for user 'sa_reason'";
            QTest::addRow("%s, nothing listening on the port", button)
                << button << "txtPort" << "1" << "Can't connect to";
            QTest::addRow("%s, unknown database", button) << button << "txtDatabase" << "no_such_db" << "Unknown database 'no_such_db'";
            QTest::addRow("%s, unknown database named as the password", button)
                << button << "txtDatabase" << echoed << "Unknown database '***'";
        }
        QTest::newRow("Button1, lists missing") << "Button1" << "txtDatabase" << "orvane_reason_empty"
                                          << "Table 'orvane_reason_empty.patient_image' doesn't exist";
    }
    void reasonInTheToolTip()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        const TestDb &db = TestDb::get();
        db.exec(QStringLiteral("CREATE OR REPLACE USER 'sa_reason'@'127.0.0.1' IDENTIFIED BY '%1'").arg(kReasonPassword));
        db.exec(QStringLiteral("GRANT SELECT ON marvo.* TO 'sa_reason'@'127.0.0.1'"));
        // Rights on databases that do not exist, so that the server says so rather than deny them.
        for (const QString &missing : {QStringLiteral("no_such_db"), kReasonPassword})
            db.exec(QStringLiteral("GRANT SELECT ON `%1`.* TO 'sa_reason'@'127.0.0.1'").arg(missing));
        db.exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS orvane_reason_empty"));
        db.exec(QStringLiteral("GRANT SELECT ON orvane_reason_empty.* TO 'sa_reason'@'127.0.0.1'"));
        set("txtUsername", QStringLiteral("sa_reason"));
        set("txtPassword", kReasonPassword);
        set(field.toLatin1().constData(), value);
        const QString password = m_form.field("txtPassword")->text();
        auto *connect = m_form.child<QPushButton>("btConnect");

        const QList<SeenBox> boxes = m_form.press(button.toLatin1().constData());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        const QString database = m_form.field("txtDatabase")->text();
        QCOMPARE(boxes[0].text, button == QLatin1String("btConnect") ? texts::connectFailed(database) : texts::showFailed(database));
        const QString tip = connect->toolTip();
        QVERIFY2(tip.contains(reason), qPrintable(tip));
        QVERIFY2(!tip.contains(password), "the password is in the tool tip");
        // Not connected, unless the connection was made and the lists then failed.
        QCOMPARE(tip.startsWith(QStringLiteral("Not connected: ")), !m_form->adoConnec()->connected());
        QVERIFY(!tip.startsWith(QStringLiteral("Not connected: ")) || tip.section(QLatin1Char(':'), 1).trimmed() != QString());

        // A command that works says how the connection travels again, without the old reason.
        set(field.toLatin1().constData(), field == QLatin1String("txtPassword") ? kReasonPassword
                                          : field == QLatin1String("txtPort")   ? QString::number(db.port)
                                                                                : QStringLiteral("marvo"));
        QCOMPARE(pressConnect().value(0).icon, QMessageBox::Information);
        QVERIFY2(!connect->toolTip().contains(reason), qPrintable(connect->toolTip()));
        QVERIFY2(!connect->toolTip().startsWith(QStringLiteral("Not connected")), qPrintable(connect->toolTip()));
        m_form.close();
        db.exec(QStringLiteral("DROP USER 'sa_reason'@'127.0.0.1'"));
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
