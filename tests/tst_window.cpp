// The main window as designed: every control by name, kind, parent, place, text and font;
// tab order; the margins the anchors keep when the window is maximized and restored.
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>

#include "tests/support/Window.h"
#include "widgets/Application.h"
#include "widgets/TDBGrid.h"
#include "widgets/TDBImage.h"
#include "ui/OrvaneUnit.h"

using testing::child;

namespace {

const QString kDesignedFamily = QStringLiteral("Tahoma");

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT
private:
    // Where Tahoma is installed (fonts-wine, loaded by the start-up), every font is Tahoma;
    // elsewhere every font falls back to the one family that the window's own font gets.
    bool m_hasTahoma = false;
    QString m_fallback;

private slots:
    void initTestCase()
    {
        Application::initialize();
        m_hasTahoma = QFontDatabase::families().contains(kDesignedFamily);
        if (m_hasTahoma) {
            qInfo("Tahoma is installed: every font must be Tahoma");
        } else {
            TFormOrvane form;
            m_fallback = QFontInfo(form.font()).family();
            QVERIFY(!m_fallback.isEmpty());
            qInfo("Tahoma is not installed: checked that every font falls back to %s", qPrintable(m_fallback));
        }
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        const QString w = "TFormOrvane", g = "RzGroupBox1";
        auto row = [](QString n, QString k, QString p, QRect r, QString t, int px, bool b = false) {
            QTest::newRow(qPrintable(n)) << n << k << p << r << t << px << b;
        };
        row("RzGroupBox1", "QGroupBox", w, {8, 8, 265, 223}, "Server Setting", 13);
        row("Label1", "QLabel", g, {16, 37, 70, 16}, "Servername", 13);
        row("Label2", "QLabel", g, {16, 67, 53, 16}, "Database", 13);
        row("Label3", "QLabel", g, {16, 99, 23, 16}, "Port", 13);
        row("Label4", "QLabel", g, {16, 126, 85, 16}, "Database Type", 13);
        row("Label5", "QLabel", g, {16, 157, 58, 16}, "Username", 13);
        row("Label6", "QLabel", g, {16, 187, 55, 16}, "Password", 13);
        row("txtServer", "QLineEdit", g, {128, 34, 121, 24}, QSysInfo::machineHostName(), 13);
        row("txtDatabase", "QLineEdit", g, {128, 64, 121, 24}, "marvo", 13);
        row("txtPort", "QLineEdit", g, {128, 94, 121, 24}, "3306", 13);
        row("txtDBType", "QLineEdit", g, {128, 124, 121, 24}, "Mysql", 13);
        row("txtUsername", "QLineEdit", g, {128, 154, 121, 24}, "sa", 13);
        row("txtPassword", "QLineEdit", g, {128, 184, 121, 24}, ORVANE_DEFAULT_PASSWORD, 13);
        row("btConnect", "QPushButton", w, {8, 237, 86, 33}, "Connect", 13);
        row("ProgressBar1", "QProgressBar", w, {8, 541, 797, 20}, "", 11);
        row("DBGrid1", "TDBGrid", w, {279, 24, 543, 281}, "", 11);
        row("Button1", "QPushButton", w, {100, 237, 173, 33}, "Show", 13);
        row("DBImage1", "TDBImage", w, {828, 24, 127, 118}, "", 11);
        row("DBGrid2", "TDBGrid", w, {279, 333, 543, 202}, "", 11);
        row("DBImage2", "TDBImage", w, {828, 333, 127, 118}, "", 11);
        row("Label7", "QLabel", w, {279, 2, 93, 16}, "Patient_image", 13, true);
        row("Label8", "QLabel", w, {279, 311, 91, 16}, "person_image", 13, true);
        row("lblCount1", "QLabel", w, {393, 2, 53, 16}, "lblCount1", 13);
        row("lblCount2", "QLabel", w, {376, 311, 53, 16}, "lblCount2", 13);
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pixels);
        QFETCH(bool, bold);

        TFormOrvane form;
        QWidget *c = form.findChild<QWidget *>(name);
        QVERIFY2(c, qPrintable(name));
        QCOMPARE(QString::fromLatin1(c->metaObject()->className()), kind);
        QCOMPARE(c->parentWidget()->objectName(), parent);
        if (qobject_cast<QLabel *>(c)) {
            // Labels size themselves to their text; their place is the designed one.
            QCOMPARE(c->pos(), geometry.topLeft());
            QVERIFY(c->width() >= qobject_cast<QLabel *>(c)->fontMetrics().horizontalAdvance(text));
        } else {
            QCOMPARE(c->geometry(), geometry);
        }
        if (auto *label = qobject_cast<QLabel *>(c))
            QCOMPARE(label->text(), text);
        if (auto *edit = qobject_cast<QLineEdit *>(c))
            QCOMPARE(edit->text(), text);
        if (auto *button = qobject_cast<QPushButton *>(c))
            QCOMPARE(button->text(), text);
        if (auto *box = qobject_cast<QGroupBox *>(c))
            QCOMPARE(box->title(), text);
        QCOMPARE(c->font().pixelSize(), pixels);
        QCOMPARE(c->font().bold(), bold);
        QCOMPARE(c->font().family(), kDesignedFamily);
        QCOMPARE(QFontInfo(c->font()).family(), m_hasTahoma ? kDesignedFamily : m_fallback);
    }

    void windowAsMade()
    {
        TFormOrvane form;
        QCOMPARE(form.windowTitle(), QStringLiteral("DEMO VANTIX Check MARVO Image"));
        QCOMPARE(form.size(), QSize(963, 563));
        QCOMPARE(form.font().pixelSize(), 11);
        QCOMPARE(child<QLineEdit>(&form, "txtPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QProgressBar>(&form, "ProgressBar1")->value(), 0);
        QCOMPARE(child<QProgressBar>(&form, "ProgressBar1")->minimum(), 0);
        QCOMPARE(child<QProgressBar>(&form, "ProgressBar1")->maximum(), 100);
        for (const char *name : {"DBGrid1", "DBGrid2"}) {
            auto *grid = child<TDBGrid>(&form, name);
            QVERIFY(!grid->model());
            QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
            QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(grid->horizontalHeader()->font().pixelSize(), 11);
        }
        QVERIFY(!form.adoConnec());
        QVERIFY(!form.adsSet());
        QVERIFY(!form.adsSource());
    }

    void passwordShowsOneStarPerCharacter()
    {
        TFormOrvane form;
        auto *pw = child<QLineEdit>(&form, "txtPassword");
        pw->clear();
        QTest::keyClicks(pw, "ab1");
        for (const QString &text : {QStringLiteral("๑"), QStringLiteral("ก")})
            QTest::sendKeyEvent(QTest::Click, pw, Qt::Key_unknown, text, Qt::NoModifier);
        QCOMPARE(pw->text(), QStringLiteral("ab1๑ก"));
        QCOMPARE(pw->displayText(), QStringLiteral("*****"));
    }

    void tabOrder()
    {
        TFormOrvane form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QStringList expected = {"txtServer", "txtDatabase", "txtPort", "txtDBType", "txtUsername",
                                      "txtPassword", "btConnect", "DBGrid1", "Button1", "DBImage1",
                                      "DBGrid2", "DBImage2"};
        QWidget *w = child<QWidget>(&form, "txtServer");
        for (const QString &name : expected) {
            QCOMPARE(w->objectName(), name);
            w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus || !w->isVisible() || w->objectName().startsWith("qt_"))
                w = w->nextInFocusChain();
        }
    }

    void marginsKeptWhenMaximizedAndRestored()
    {
        TFormOrvane form;
        form.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY(form.isMaximized());
        for (int round = 0; round < 2; ++round) {
            const int w = form.width(), h = form.height();
            for (const char *name : {"DBGrid1", "DBGrid2"}) {
                auto *grid = child<QWidget>(&form, name);
                QCOMPARE(w - grid->geometry().right() - 1, 141);
                QCOMPARE(grid->x(), 279);
            }
            QCOMPARE(h - child<QWidget>(&form, "DBGrid2")->geometry().bottom() - 1, 28);
            QCOMPARE(child<QWidget>(&form, "DBGrid1")->height(), 281);
            for (const char *name : {"DBImage1", "DBImage2"}) {
                QCOMPARE(w - child<QWidget>(&form, name)->geometry().right() - 1, 8);
                QCOMPARE(child<QWidget>(&form, name)->size(), QSize(127, 118));
            }
            QCOMPARE(h - child<QWidget>(&form, "ProgressBar1")->geometry().bottom() - 1, 2);
            QCOMPARE(child<QWidget>(&form, "ProgressBar1")->width(), 797);
            QCOMPARE(child<QWidget>(&form, "btConnect")->pos(), QPoint(8, 237));
            // Then restored to another size: the same margins.
            form.showNormal();
            form.resize(1100, 700);
            QTRY_COMPARE(form.size(), QSize(1100, 700));
        }
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
