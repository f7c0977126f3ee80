// Whatever is typed into any field, each command ends in one of its own boxes without waiting
// for the connection time-out, and the window then works with the right settings again. None of the
// server texts below is a name the resolver would ask a name server about.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/support/Boxes.h"
#include "tests/support/Reliability.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

enum class Outcome { Fails, Works, EitherBox };

// A user whose password holds every character the connection string treats specially.
const QString kOddUser = QStringLiteral("sa_odd");
const QString kOddPassword = QStringLiteral("a;b{c}}d=e\"f'g ก😀𝄞");

} // namespace
Q_DECLARE_METATYPE(Outcome)

class TestBadInput : public QObject
{
    Q_OBJECT
private:
    Window m_form;

    QLineEdit *field(const QString &name) const { return m_form.field(qPrintable(name)); }
    void typeGoodSettings()
    {
        m_form.pointAtFixture();
        m_form.type("txtDatabase", QStringLiteral("marvo"));
        m_form.type("txtDBType", QStringLiteral("Mysql"));
        m_form.type("txtUsername", QStringLiteral("sa"));
        m_form.type("txtPassword", TestDb::get().password);
    }
    QList<SeenBox> press(const QString &button) { return m_form.press(qPrintable(button)); }

private slots:
    void initTestCase()
    {
        const TestDb &db = TestDb::get();
        db.exec(QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'127.0.0.1'").arg(kOddUser));
        QString quoted = kOddPassword;
        quoted.replace(QLatin1String("'"), QLatin1String("''"));
        db.exec(QStringLiteral("SET PASSWORD FOR '%1'@'127.0.0.1' = PASSWORD('%2')").arg(kOddUser, quoted));
        db.exec(QStringLiteral("GRANT SELECT ON marvo.* TO '%1'@'127.0.0.1'").arg(kOddUser));
    }
    void init()
    {
        m_form.open();
        typeGoodSettings();
    }
    void cleanup()
    {
        QVERIFY(!QApplication::overrideCursor());
        m_form.close();
    }

    void anyText_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Outcome>("outcome");

        const QString thousands = QString(10000, QLatin1Char('x'));
        const QString thai = QStringLiteral("ฐานข้อมูลทดสอบ");
        const QString beyondBmp = QStringLiteral("😀𝄞𠀀");
        const QString control = QStringLiteral("a\x01\x1b\x7f\t\r\nb");
        const QString nul = QStringLiteral("mar") + QChar(u'\0') + QStringLiteral("vo");
        struct Case
        {
            const char *label;
            QString text;
        };
        const QList<Case> common = {
            {"empty", QString()}, {"spaces only", QStringLiteral("   ")}, {"10,000 characters", thousands},
            {"Thai", thai}, {"outside the BMP", beyondBmp}, {"semicolon", QStringLiteral(";")},
            {"opening brace", QStringLiteral("{")}, {"closing brace", QStringLiteral("}")},
            {"equals", QStringLiteral("=")}, {"double quotes", QStringLiteral("\"x\"")},
            {"single quote", QStringLiteral("'")}, {"control characters", control}, {"NUL", nul},
            {"a key after a semicolon", QStringLiteral("x;Database=mysql;Port=1")},
        };
        for (const char *button : {"btConnect", "Button1"}) {
            for (const char *name : {"txtServer", "txtDatabase", "txtPort", "txtUsername", "txtPassword", "txtDBType"}) {
                for (const Case &c : common) {
                    Outcome outcome = Outcome::Fails;
                    const QString n = QLatin1String(name);
                    if (n == QLatin1String("txtDBType"))
                        outcome = Outcome::Works; // shown, never read
                    // No database: the connection opens, the lists have no tables to read.
                    else if (n == QLatin1String("txtDatabase") && c.text.trimmed().isEmpty())
                        outcome = QLatin1String(button) == QLatin1String("btConnect") ? Outcome::Works : Outcome::Fails;
                    // No server or no port: the driver's defaults (this machine's socket, port 3306),
                    // where another server may or may not be running.
                    else if ((n == QLatin1String("txtServer") || n == QLatin1String("txtPort"))
                             && c.text.trimmed().isEmpty())
                        outcome = Outcome::EitherBox;
                    QTest::addRow("%s, %s, %s", button, name, c.label) << button << n << c.text << outcome;
                }
            }
            QTest::addRow("%s, port not a number", button) << button << "txtPort" << "abc" << Outcome::Fails;
            QTest::addRow("%s, port with letters after it", button) << button << "txtPort" << "3306abc" << Outcome::Fails;
            QTest::addRow("%s, port Thai digits", button) << button << "txtPort" << "๓๓๐๖" << Outcome::Fails;
            QTest::addRow("%s, port negative", button) << button << "txtPort" << "-1" << Outcome::Fails;
            QTest::addRow("%s, port zero", button) << button << "txtPort" << "0" << Outcome::Fails;
            // 65536 more than the server's port: the driver alone would wrap round to the server.
            QTest::addRow("%s, port above 65535", button)
                << button << "txtPort" << QString::number(TestDb::get().port + 65536) << Outcome::Fails;
            QTest::addRow("%s, port of twenty digits", button) << button << "txtPort" << "99999999999999999999" << Outcome::Fails;
            QTest::addRow("%s, port with spaces around", button)
                << button << "txtPort" << QStringLiteral("  %1 ").arg(TestDb::get().port) << Outcome::Works;
        }
    }
    void anyText()
    {
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(Outcome, outcome);
        field(name)->setText(text);
        QCOMPARE(field(name)->text(), text);
        const QString db = field(QStringLiteral("txtDatabase"))->text();
        const QList<SeenBox> boxes = press(button);
        QCOMPARE(boxes.size(), 1);
        // Refused for what was typed, not given up on after the connection time-out; the
        // driver's defaults reach whatever this machine runs there, which may be silent.
        const QString tip = m_form.child("btConnect")->toolTip();
        if (outcome != Outcome::EitherBox)
            QVERIFY2(!timedOut(tip), qPrintable(tip));

        const bool connect = button == QLatin1String("btConnect");
        const SeenBox good = connect ? SeenBox{QStringLiteral("Information"), texts::connected(db), QMessageBox::Information}
                                     : SeenBox{QString(), texts::kShowDone, QMessageBox::NoIcon};
        const SeenBox bad{QStringLiteral("Error"), connect ? texts::connectFailed(db) : texts::showFailed(db), QMessageBox::Critical};
        const bool worked = boxes[0].icon == good.icon && boxes[0].text == good.text;
        const bool failed = boxes[0].icon == bad.icon && boxes[0].text == bad.text && boxes[0].title == bad.title;
        QVERIFY2(worked || failed, qPrintable(boxes[0].text));
        if (outcome == Outcome::Works)
            QVERIFY2(worked, qPrintable(boxes[0].text));
        else if (outcome == Outcome::Fails)
            QVERIFY2(failed, qPrintable(boxes[0].text));

        // And the window works on.
        typeGoodSettings();
        QCOMPARE(press(button).value(0).icon, good.icon);
    }

    // Every character the connection string treats specially still reaches the server whole.
    void passwordWithEverySpecialCharacterLogsIn()
    {
        field(QStringLiteral("txtUsername"))->setText(kOddUser);
        field(QStringLiteral("txtPassword"))->setText(kOddPassword);
        QCOMPARE(press(QStringLiteral("btConnect")).value(0).text, texts::connected());
        QCOMPARE(press(QStringLiteral("Button1")).value(0).text, texts::kShowDone);
    }
};

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
