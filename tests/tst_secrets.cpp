// The password never shows: every way the commands and start-up can fail, and succeed, runs
// with a password holding a marker, and nothing the program prints (Qt's messages, anything
// written to stderr, by the driver too), shows in a box or a tool tip, or puts in an error's
// text holds it.
// Nothing here prints the marker either: a failure says where, never what.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

#include "data/DMProjectUnit.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "tests/support/Reliability.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

// The marker as a search needs it, and passwords that carry it in ways the connection string
// treats differently: plain, in braces (';'), with a doubled '}', Thai and emoji around it.
const QString kMarker = QStringLiteral("Q7ZX9W");
const QString kUser = QStringLiteral("sa_secret");

QStringList g_messages;
QtMessageHandler g_previous = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    // Passed on masked, so that the test's own output never holds the marker.
    QString masked = message;
    masked.replace(kMarker, QLatin1String("<marker>"));
    g_previous(type, context, masked);
}

enum class Path {
    WrongPassword,
    UnknownDatabase,
    NothingListening,
    NotAPort,
    NulInTheServer,
    SemicolonInTheServer,
    ServerNeverAnswers,
    MissingTables,
    ServerStoppedAfterConnect,
    Works,
};

} // namespace
Q_DECLARE_METATYPE(Path)

class TestSecrets : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;
    QTemporaryFile m_stderr;
    int m_realStderr = -1;
    std::unique_ptr<PrivateServer> m_server;
    Window m_form;
    QStringList m_shown; // box texts and titles, error texts

    QLineEdit *field(const char *name) const { return m_form.field(name); }
    void press(const char *button)
    {
        for (const SeenBox &box : m_form.press(button))
            m_shown << box.title << box.text;
        // Where the window says why a command failed.
        m_shown << m_form.child("btConnect")->toolTip();
    }
    // What the layer itself would say for the connection the command made.
    void openDirectly()
    {
        auto c = std::make_shared<TADOConnection>();
        c->setConnectionString(m_form->adoConnec()->connectionString());
        try {
            c->open();
        } catch (const EDatabaseError &e) {
            m_shown << e.message() << QString::fromUtf8(e.what());
        }
    }
    void verifyNothingHolds(const QString &password)
    {
        fflush(stderr);
        QFile written(m_stderr.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString printed = QString::fromUtf8(written.readAll());
        const QStringList everything = m_shown + g_messages + QStringList{printed};
        for (const QString &text : everything) {
            QVERIFY2(!text.contains(kMarker), "the marker was printed or shown");
            QVERIFY2(!text.contains(password), "the password was printed or shown");
        }
    }

private slots:
    void initTestCase()
    {
        TestDb::get(); // the fixture's ODBC files, which the start-up below goes back to
        // Everything written to stderr from here on, by the driver too, goes to a file.
        QVERIFY(m_stderr.open());
        fflush(stderr);
        m_realStderr = ::dup(STDERR_FILENO);
        ::dup2(m_stderr.handle(), STDERR_FILENO);
        g_previous = qInstallMessageHandler(recordMessage);

        // Start-up on a data source whose password is wrong: the standard error display shows
        // the driver's text.
        const QByteArray goodIni = qgetenv("ODBCINI");
        QVERIFY(useDataSource(m_tmp.filePath(QStringLiteral("odbc.ini")),
                              {QStringLiteral("marvo"), kUser, QStringLiteral("wrong-") + kMarker}));
        const QList<SeenBox> boxes = startApplication();
        QCOMPARE(boxes.size(), 2);
        for (const SeenBox &box : boxes)
            m_shown << box.title << box.text;
        stopApplication();
        qputenv("ODBCINI", goodIni);
        verifyNothingHolds(QStringLiteral("wrong-") + kMarker);

        m_server = std::make_unique<PrivateServer>();
        m_server->start();
    }
    void cleanupTestCase()
    {
        m_form.close();
        m_server.reset();
        qInstallMessageHandler(g_previous);
        fflush(stderr);
        ::dup2(m_realStderr, STDERR_FILENO);
        ::close(m_realStderr);
        // What was written meanwhile goes on to the real stderr, masked.
        QFile written(m_stderr.fileName());
        if (written.open(QIODevice::ReadOnly)) {
            QByteArray text = written.readAll();
            text.replace(kMarker.toUtf8(), "<marker>");
            fputs(text.constData(), stderr);
        }
    }

    void everyPath_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QString>("password");
        const QList<QPair<const char *, QString>> passwords = {
            {"plain", QStringLiteral("pw-") + kMarker},
            {"in braces", QStringLiteral("p;w{") + kMarker + QStringLiteral("}}x")},
            {"Thai and emoji", QStringLiteral("รหัส") + kMarker + QStringLiteral("😀")},
        };
        const QList<QPair<const char *, Path>> paths = {
            {"wrong password", Path::WrongPassword},
            {"unknown database", Path::UnknownDatabase},
            {"nothing listening", Path::NothingListening},
            {"not a port", Path::NotAPort},
            {"NUL in the server", Path::NulInTheServer},
            {"semicolon in the server", Path::SemicolonInTheServer},
            {"missing tables", Path::MissingTables},
            {"server stopped after Connect", Path::ServerStoppedAfterConnect},
            {"works", Path::Works},
        };
        for (const auto &[pwName, password] : passwords)
            for (const auto &[pathName, path] : paths)
                QTest::addRow("%s, %s", pathName, pwName) << path << password;
        // Once is enough for the wait of the connection time-out.
        QTest::addRow("server never answers") << Path::ServerNeverAnswers << passwords[0].second;
    }
    void everyPath()
    {
        QFETCH(Path, path);
        QFETCH(QString, password);
        const TestDb &db = TestDb::get();
        QString quoted = password;
        quoted.replace(QLatin1String("'"), QLatin1String("''"));
        for (auto exec : {std::function<void(const QString &)>([&](const QString &sql) { db.exec(sql); }),
                          std::function<void(const QString &)>([&](const QString &sql) { m_server->exec({sql}); })}) {
            exec(QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'127.0.0.1'").arg(kUser));
            exec(QStringLiteral("SET PASSWORD FOR '%1'@'127.0.0.1' = PASSWORD('%2')").arg(kUser, quoted));
            exec(QStringLiteral("GRANT SELECT ON marvo.* TO '%1'@'127.0.0.1'").arg(kUser));
        }
        db.exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS orvane_secrets_empty"));
        db.exec(QStringLiteral("GRANT SELECT ON orvane_secrets_empty.* TO '%1'@'127.0.0.1'").arg(kUser));

        m_form.open();
        m_form.pointAtFixture();
        field("txtUsername")->setText(kUser);
        field("txtPassword")->setText(password);
        m_shown.clear();
        g_messages.clear();
        std::unique_ptr<SilentListener> silent;
        switch (path) {
        case Path::WrongPassword: field("txtPassword")->setText(password + QStringLiteral("-wrong")); break;
        case Path::UnknownDatabase: field("txtDatabase")->setText(QStringLiteral("no_such_db")); break;
        case Path::NothingListening: field("txtPort")->setText(QStringLiteral("1")); break;
        case Path::NotAPort: field("txtPort")->setText(QStringLiteral("70000")); break;
        case Path::NulInTheServer: field("txtServer")->setText(QStringLiteral("127.0.0.1") + QChar(u'\0')); break;
        case Path::SemicolonInTheServer: field("txtServer")->setText(QStringLiteral("127.0.0.1;x")); break;
        case Path::ServerNeverAnswers:
            silent = std::make_unique<SilentListener>();
            field("txtPort")->setText(QString::number(silent->port()));
            break;
        case Path::MissingTables: field("txtDatabase")->setText(QStringLiteral("orvane_secrets_empty")); break;
        case Path::ServerStoppedAfterConnect:
            if (!m_server->pid())
                m_server->start();
            field("txtPort")->setText(QString::number(m_server->port()));
            press("btConnect");
            m_server->stop();
            break;
        case Path::Works: break;
        }
        press("btConnect");
        press("Button1");
        openDirectly();
        QVERIFY(!m_shown.isEmpty());
        verifyNothingHolds(password);
        m_form.close();
        if (path == Path::ServerStoppedAfterConnect)
            m_server->start();
    }
};

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
