// Encrypted connections: the real window and the start-up module against private servers whose
// certificates come from CAs made here with openssl. How each session really travels, the
// server says (performance_schema), not the program. The driver manager reads its data sources
// once per process, so ctest runs each case in a process of its own.
#include <map>

#include <odbcinst.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/Startup.h"
#include "data/DMProjectUnit.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "db/Tls.h"
#include "tests/support/Boxes.h"
#include "tests/support/Reliability.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"
#include "widgets/Application.h"

using namespace testing;

namespace {

// The CAs "ca" and "otherca"; server certificates "good" (from ca, for 127.0.0.1 and
// localhost), "foreign" (from otherca, the same names) and "misnamed" (from ca, for
// wrong.example only); and the folder "cadir" holding ca, prepared with openssl rehash.
class Certificates
{
public:
    // The order matters: server() signs with the key of its CA, so both CAs come first, and ca.pem
    // is copied into cadir before rehash reads that folder.
    void make()
    {
        QVERIFY(m_dir.isValid());
        for (const char *ca : {"ca", "otherca"})
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "30",
                     "-subj", QStringLiteral("/CN=Orvane test %1").arg(QLatin1String(ca)), "-keyout",
                     path(QLatin1String(ca) + QStringLiteral(".key")), "-out", path(QLatin1String(ca) + QStringLiteral(".pem"))});
        server("good", "ca", "localhost", "IP:127.0.0.1,DNS:localhost");
        server("foreign", "otherca", "localhost", "IP:127.0.0.1,DNS:localhost");
        server("misnamed", "ca", "wrong.example", "DNS:wrong.example");
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("cadir")));
        QVERIFY(QFile::copy(path(QStringLiteral("ca.pem")), path(QStringLiteral("cadir/ca.pem"))));
        // OpenSSL finds a CA in a folder by a file name made from the hash of its subject. Without
        // the links rehash makes, the copied ca.pem would not be found there.
        openssl({"rehash", path(QStringLiteral("cadir"))});
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;

    void openssl(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), arguments);
        // waitForFinished() is also false when the program could not be started or runs beyond 60
        // seconds. The checks stand in this order so that the exit code is read only of a process
        // that ended normally.
        QVERIFY2(p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 qPrintable(QStringLiteral("openssl %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                                 QString::fromLocal8Bit(p.readAllStandardError()))));
    }
    void server(const char *name, const char *ca, const char *commonName, const char *altNames)
    {
        const QString n = QLatin1String(name);
        QFile ext(path(n + QStringLiteral(".ext")));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write(QByteArray("subjectAltName=") + altNames + "\n");
        // Closed here so that the line is on disk before the openssl process below reads it.
        ext.close();
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                 QStringLiteral("/CN=%1").arg(QLatin1String(commonName)), "-keyout", path(n + QStringLiteral(".key")),
                 "-out", path(n + QStringLiteral(".csr"))});
        // -CAcreateserial makes the CA's serial number file if there is none yet, so "misnamed"
        // can be signed by the same CA after "good".
        openssl({"x509", "-req", "-in", path(n + QStringLiteral(".csr")), "-CA", path(QLatin1String(ca) + QStringLiteral(".pem")),
                 "-CAkey", path(QLatin1String(ca) + QStringLiteral(".key")), "-CAcreateserial", "-days", "30", "-extfile",
                 ext.fileName(), "-out", path(n + QStringLiteral(".pem"))});
    }
};

// Offered and Required both present the good certificate, but Required also turns away sessions in
// the clear. Absent is given no certificate options. Foreign and Misnamed each fail verification
// against ca for one reason alone: the issuer or the name.
enum class Server { Offered, Required, Absent, Foreign, Misnamed };

// The expected counts below rest on these rows: Show reports 1 and 0, and the start-up module's
// data set has one record. A row added here can change them.
const QStringList kTables = schema::patientTables()
    + QStringList{schema::personImageTable(), QStringLiteral("CREATE TABLE pttype (pttype VARCHAR(2), name VARCHAR(100))"),
                  QStringLiteral("INSERT INTO patient VALUES ('1', 'Mr ', 'A', 'B')"),
                  QStringLiteral("INSERT INTO patient_image VALUES ('1', 'a', NULL, 1, 1, NULL)"),
                  QStringLiteral("INSERT INTO pttype VALUES ('10', 'x')")};

// Returns a server that is already running and filled. The options are handed over before start(),
// and the tables need the running server, so the three calls at the end keep their order.
std::unique_ptr<PrivateServer> startServer(Server kind, const Certificates &certs)
{
    auto server = std::make_unique<PrivateServer>();
    // sessionCiphers() reads its answer from the performance_schema tables, so each kind of server
    // needs this option.
    QStringList options{QStringLiteral("performance_schema=ON")};
    // Absent falls through to "good" as well, but the name goes unused, since the condition below
    // leaves both certificate options out.
    const char *certificate = kind == Server::Foreign ? "foreign" : kind == Server::Misnamed ? "misnamed" : "good";
    if (kind != Server::Absent)
        options << QStringLiteral("ssl_cert=") + certs.path(QLatin1String(certificate) + QStringLiteral(".pem"))
                << QStringLiteral("ssl_key=") + certs.path(QLatin1String(certificate) + QStringLiteral(".key"));
    // With this option the server itself refuses a TCP session without TLS, so a connection that
    // succeeds there cannot have gone in the clear.
    if (kind == Server::Required)
        options << QStringLiteral("require_secure_transport=ON");
    server->setOptions(options);
    server->start();
    server->exec(kTables, QStringLiteral("marvo"));
    return server;
}

// The one list of settings for SettingsAside and cleanup(). A variable that a new case sets
// belongs here too, or it would reach root's connections and the next case.
const char *const kVariables[] = {"ORVANE_SSL_MODE", "ORVANE_SSL_CA", "SSL_CERT_FILE"};

// The settings under test, put aside while root sets up or looks: they apply to every
// connection of the process.
class SettingsAside
{
public:
    // Saves each value before removing it, one entry for each variable, an empty one if it was not
    // set.
    SettingsAside()
    {
        for (const char *name : kVariables) {
            m_saved.append(qgetenv(name));
            qunsetenv(name);
        }
    }
    // An empty entry stays unset. A variable set to nothing would therefore come back as unset,
    // which loses nothing here, because setVariable() never sets an empty value.
    ~SettingsAside()
    {
        for (qsizetype i = 0; i < m_saved.size(); ++i)
            if (!m_saved[i].isEmpty())
                qputenv(kVariables[i], m_saved[i]);
    }

private:
    // In the order of kVariables, which the destructor relies on when it pairs the two by index.
    QList<QByteArray> m_saved;
};

// The Ssl_cipher of each session the user has open, as the server reports it: empty in the clear.
QStringList sessionCiphers(const PrivateServer &server, const QString &user = QStringLiteral("sa"))
{
    // Stays in force until the function returns, so a case's VERIFY_IDENTITY or wrong CA cannot
    // stop root's own look at the server.
    SettingsAside aside;
    auto ds = server.query(QStringLiteral("SELECT s.VARIABLE_VALUE FROM performance_schema.threads t "
                                          "JOIN performance_schema.status_by_thread s ON s.THREAD_ID = t.THREAD_ID "
                                          "AND s.VARIABLE_NAME = 'Ssl_cipher' WHERE t.PROCESSLIST_USER = '%1'")
                               .arg(user));
    // No entry and an empty entry differ: {} means that the user has no session, {""} one session
    // in the clear. A refusal is compared with the first, FORCETLS=0 with the second.
    QStringList ciphers;
    for (int row = 0; row < ds->recordCount(); ++row)
        ciphers << ds->text(row, 0);
    return ciphers;
}

// An empty value removes the variable, so "" in the data tables means not set at all.
void setVariable(const char *name, const QString &value)
{
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value.toLocal8Bit());
}

} // namespace

// Needed for the test data column of this type. It stands outside the anonymous namespace because
// the macro specialises a Qt template and must be used at global scope.
Q_DECLARE_METATYPE(Server)

class TestTls : public QObject
{
    Q_OBJECT
private:
    // Declared before m_servers and so destroyed after it: the servers' ssl_cert and ssl_key paths
    // point into this folder.
    Certificates m_certs;
    QTemporaryDir m_tmp;
    // Filled by server() as kinds are asked for and kept until the object ends. Rows that use the
    // same kind share one server, which is why cleanup() waits for its sessions to go.
    std::map<Server, std::unique_ptr<PrivateServer>> m_servers;
    Window m_window;

    // Starts the server on first use; operator[] leaves a null pointer for a new kind, which marks
    // it as not started. The case's settings are put aside for that start:
    // requiredRefusesBeforeThePassword() sets REQUIRED before it asks for the server without TLS,
    // and root's set-up there would otherwise be under REQUIRED too.
    PrivateServer &server(Server kind)
    {
        auto &s = m_servers[kind];
        if (!s) {
            SettingsAside aside;
            s = startServer(kind, m_certs);
        }
        return *s;
    }
    // The window's settings for sa on the server, and the button pressed.
    static QList<SeenBox> press(const QWidget *window, const PrivateServer &s, const char *button,
                                const QString &password = TestDb::get().password)
    {
        pointAt(window, s.port());
        type(window, "txtUsername", QStringLiteral("sa"));
        type(window, "txtPassword", password);
        // Qualified, because inside the class the plain name finds this member and hides the
        // helper of the namespace.
        return testing::press(window, button);
    }
    QString connectTip() const { return m_window.child("btConnect")->toolTip(); }
    // The data source marvo on the server, with the keys given; through odbcinst, which also
    // makes this process read it afresh.
    void defineDataSource(const PrivateServer &s, const QStringList &keys)
    {
        const QStringList all = QStringList{QStringLiteral("Driver=MySQL ODBC 5.1 Driver"), QStringLiteral("SERVER=127.0.0.1"),
                                            QStringLiteral("PORT=%1").arg(s.port()), QStringLiteral("DATABASE=marvo"),
                                            QStringLiteral("USER=sa"), QStringLiteral("PASSWORD=") + TestDb::get().password}
            + keys;
        for (const QString &pair : all) {
            // Splits at the first equals sign only, so a password or path that holds another one
            // stays whole: "PORT=3307" gives "PORT" and "3307", "PASSWORD=a=b" gives "PASSWORD"
            // and "a=b".
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            // Writes or replaces one key and removes none, so a key such as SSLCA stays in the
            // file for as long as this process uses it.
            QVERIFY(SQLWritePrivateProfileString("marvo", pair.left(eq).toUtf8().constData(),
                                                 pair.mid(eq + 1).toLocal8Bit().constData(), "odbc.ini"));
        }
    }
    QString cert(const char *name) const { return m_certs.path(QLatin1String(name)); }

private slots:
    // Runs once, before the first case: server() needs the certificates, and ODBCINI has to be in
    // place before defineDataSource() writes and the start-up module connects.
    void initTestCase()
    {
        TestDb::get();
        m_certs.make();
        // The start-up cases' data source, in a file of this process's own.
        qputenv("ODBCINI", m_tmp.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());
    }
    // Runs after each data row too, also after a failed one. The window and the application go
    // first, since their open connections are the sessions waited for at the end. The server may
    // take a moment to drop a session after the client has left, so the count is asked for
    // repeatedly instead of once.
    void cleanup()
    {
        m_window.close();
        stopApplication();
        for (const char *name : kVariables)
            qunsetenv(name);
        // The next case counts the sessions afresh.
        for (const auto &[kind, s] : m_servers)
            QTRY_COMPARE(sessionCiphers(*s).size(), 0);
    }

    // The window's Connect against each kind of server with each setting. state: how the
    // Connect button's tool tip begins; reason: what else it says.
    void connectCommand_data()
    {
        // mode, ca and systemCa become ORVANE_SSL_MODE, ORVANE_SSL_CA and SSL_CERT_FILE; the two
        // CAs are names inside the certificates' folder. An empty reason checks nothing, as any
        // tip contains the empty string.
        QTest::addColumn<Server>("kind");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("systemCa");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("reason");
        const QString verified = QStringLiteral("Encrypted and verified");
        const QString unverified = QStringLiteral("Encrypted, certificate not verified");
        const QString clear = QStringLiteral("In the clear");
        const QString refused = QStringLiteral("Not connected: ");
        const QString notPassed = QStringLiteral("did not pass verification");
        const QString noTls = QStringLiteral("The server offers no TLS");

        QTest::newRow("offered, nothing said") << Server::Offered << "" << "" << "" << unverified << "";
        // Naming a CA is enough to have the certificate verified, with no mode set. The Foreign,
        // Misnamed and Absent rows with a CA named show the other side: what cannot be verified is
        // refused.
        QTest::newRow("offered, CA file named") << Server::Offered << "" << "ca.pem" << "" << verified << "";
        QTest::newRow("offered, CA folder named") << Server::Offered << "" << "cadir" << "" << verified << "";
        // SSL_CERT_FILE is OpenSSL's own variable for the default file of trusted CAs, so the
        // test's CA counts as one of the system's without touching the machine.
        QTest::newRow("offered, CA among the system's") << Server::Offered << "" << "" << "ca.pem" << verified << "";
        QTest::newRow("offered, TLS required") << Server::Offered << "REQUIRED" << "" << "" << unverified << "";
        QTest::newRow("offered, verification required, not among the system's")
            << Server::Offered << "VERIFY_IDENTITY" << "" << "" << refused
            << "did not pass verification: it must chain to the system's trusted authorities";
        QTest::newRow("required by the server, nothing said") << Server::Required << "" << "" << "" << unverified << "";
        QTest::newRow("required by the server, CA named") << Server::Required << "" << "ca.pem" << "" << verified << "";
        QTest::newRow("absent, nothing said") << Server::Absent << "" << "" << "" << clear << "";
        QTest::newRow("absent, TLS required") << Server::Absent << "REQUIRED" << "" << "" << refused << noTls;
        // A named CA also rules out the clear: the same server without one connects unencrypted,
        // two rows up.
        QTest::newRow("absent, CA named") << Server::Absent << "" << "ca.pem" << "" << refused << noTls;
        QTest::newRow("another CA's, CA named") << Server::Foreign << "" << "ca.pem" << "" << refused
                                                << "unable to get local issuer certificate";
        QTest::newRow("another CA's, nothing said") << Server::Foreign << "" << "" << "" << unverified << "";
        QTest::newRow("another CA's, among the system's, verification required")
            << Server::Foreign << "VERIFY_IDENTITY" << "" << "ca.pem" << refused << notPassed;
        QTest::newRow("wrong name, CA named") << Server::Misnamed << "" << "ca.pem" << "" << refused << notPassed;
        // The same certificate and CA as in the row above, but here the CA is only among the
        // system's. Without a mode that asks for verification, the failed check lowers the state
        // to unverified and does not refuse.
        QTest::newRow("wrong name, CA among the system's") << Server::Misnamed << "" << "" << "ca.pem" << unverified << "";
        QTest::newRow("wrong name, nothing said") << Server::Misnamed << "" << "" << "" << unverified << "";
        // An unknown mode is refused with its value quoted, not taken as the default, although
        // this server would accept the connection.
        QTest::newRow("mode of no meaning") << Server::Offered << "always" << "" << "" << refused
                                            << "ORVANE_SSL_MODE is \"always\"; it takes PREFERRED, REQUIRED or VERIFY_IDENTITY.";
        QTest::newRow("CA file missing") << Server::Offered << "" << "no-such.pem" << "" << refused
                                         << "which is no readable file or folder";
    }
    void connectCommand()
    {
        QFETCH(Server, kind);
        QFETCH(QString, mode);
        QFETCH(QString, ca);
        QFETCH(QString, systemCa);
        QFETCH(QString, state);
        QFETCH(QString, reason);
        PrivateServer &s = server(kind);
        setVariable("ORVANE_SSL_MODE", mode);
        // An empty name is passed on as it is, to unset the variable; path() would turn it into
        // the folder itself.
        setVariable("ORVANE_SSL_CA", ca.isEmpty() ? ca : m_certs.path(ca));
        setVariable("SSL_CERT_FILE", systemCa.isEmpty() ? systemCa : m_certs.path(systemCa));
        m_window.open();
        const QList<SeenBox> boxes = press(m_window.get(), s, "btConnect");
        const QString tip = connectTip();
        QVERIFY2(tip.startsWith(state), qPrintable(tip));
        QVERIFY2(tip.contains(reason), qPrintable(tip));
        QCOMPARE(boxes.size(), 1);
        // Asked while the window is still open, since its connection is the session being counted.
        const QStringList ciphers = sessionCiphers(s);
        // Must equal `refused` in the data function, trailing space included. Otherwise a refused
        // row would run on into the checks for a successful connection.
        if (state == QLatin1String("Not connected: ")) {
            QCOMPARE(boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(boxes[0].text, texts::connectFailed());
            QCOMPARE(ciphers, QStringList());
            QVERIFY(!m_window->adoConnec()->connected());
            return;
        }
        QCOMPARE(boxes[0].icon, QMessageBox::Information);
        QCOMPARE(boxes[0].text, texts::connected());
        // Exactly one session: an attempt made on the way to the final one must not stay open.
        QCOMPARE(ciphers.size(), 1);
        if (state == QLatin1String("In the clear")) {
            QCOMPARE(ciphers[0], QString());
        } else {
            QVERIFY(!ciphers[0].isEmpty());
            // The tip has to name the very cipher the server reports, which ties the program's
            // claim to the server's account.
            QVERIFY2(tip.contains(ciphers[0]), qPrintable(tip));
        }
        QCOMPARE(tls::stateText(m_window->adoConnec().get()), tip);
    }

    // Where the server has no TLS and TLS is required, the refusal comes before the password
    // is exchanged: a wrong one is never reached.
    void requiredRefusesBeforeThePassword()
    {
        qputenv("ORVANE_SSL_MODE", "REQUIRED");
        m_window.open();
        // The wrong password is the probe: had the login got as far as the password, the server's
        // answer would be "Access denied", which the last check rules out.
        const QList<SeenBox> boxes = press(m_window.get(), server(Server::Absent), "btConnect", QStringLiteral("wrong"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::connectFailed());
        const QString tip = connectTip();
        QVERIFY2(tip.contains(QLatin1String("The server offers no TLS")), qPrintable(tip));
        QVERIFY2(!tip.contains(QLatin1String("Access denied")), qPrintable(tip));
    }

    void showOverRequiredTls()
    {
        PrivateServer &s = server(Server::Required);
        m_window.open();
        const QList<SeenBox> boxes = press(m_window.get(), s, "Button1");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        QCOMPARE(m_window.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QLatin1Char('1'));
        QCOMPARE(m_window.child<QLabel>("lblCount2")->text(), texts::kPersonCaption + QLatin1Char('0'));
        const QStringList ciphers = sessionCiphers(s);
        QCOMPARE(ciphers.size(), 1);
        QVERIFY(!ciphers[0].isEmpty());
        QVERIFY(connectTip().contains(ciphers[0]));

        // A refused Show gives its own box, unchanged, and says why in the same tool tip.
        qputenv("ORVANE_SSL_MODE", "VERIFY_IDENTITY");
        // The window is still open from the successful Show, and only the variable has changed.
        // The refusal shows that the mode is read for each attempt, not once when the window
        // opens.
        const QList<SeenBox> refused = press(m_window.get(), s, "Button1");
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0].text, texts::showFailed());
        QVERIFY(connectTip().contains(QLatin1String("did not pass verification")));
    }

    // The start-up module through its data source, which says nothing of TLS, on a server that
    // requires it; then the window beside it.
    void startupOverRequiredTls()
    {
        PrivateServer &s = server(Server::Required);
        defineDataSource(s, {});
        const QList<SeenBox> boxes = startApplication();
        // The message may be evaluated even when the check passes, and first() must not be called
        // on an empty list, hence the choice.
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes.first().text));
        QVERIFY(DMProject->ADOConn->connected());
        QCOMPARE(DMProject->ADODataSet1->recordCount(), 1);
        QStringList ciphers = sessionCiphers(s);
        QCOMPARE(ciphers.size(), 1);
        QVERIFY(!ciphers[0].isEmpty());
        // Keeps what stands before the first bracket, so that "Encrypted, certificate not verified
        // (...)" is compared whole but without its changing details.
        QCOMPARE(tls::stateText(DMProject->ADOConn.get()).section(QLatin1Char('('), 0, 0).trimmed(),
                 QStringLiteral("Encrypted, certificate not verified"));

        // FormOrvane is the application's own window, not m_window. value(0) gives a default box
        // if none was shown, so the comparison fails instead of reading past the end of the list.
        QCOMPARE(press(FormOrvane, s, "btConnect").value(0).text, texts::connected());
        ciphers = sessionCiphers(s);
        // One session is the module's, still open, and the other is the window's.
        QCOMPARE(ciphers.size(), 2);
        QVERIFY(!ciphers[0].isEmpty() && !ciphers[1].isEmpty());
    }

    // The data source's own CA and SSLVERIFY, which ORVANE_SSL_CA does not override.
    void startupVerifiesWithTheDataSourcesOwnCa()
    {
        PrivateServer &s = server(Server::Offered);
        defineDataSource(s, {QStringLiteral("SSLCA=") + cert("ca.pem"), QStringLiteral("SSLVERIFY=1")});
        // A CA that did not sign this server's certificate: if it took the place of the data
        // source's SSLCA, the start-up would be refused.
        qputenv("ORVANE_SSL_CA", cert("otherca.pem").toLocal8Bit());
        const QList<SeenBox> boxes = startApplication();
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes.first().text));
        QVERIFY(DMProject->ADOConn->security().verified);
        const QStringList ciphers = sessionCiphers(s);
        QCOMPARE(ciphers.size(), 1);
        QVERIFY(!ciphers[0].isEmpty());
        QVERIFY(tls::stateText(DMProject->ADOConn.get()).startsWith(QLatin1String("Encrypted and verified")));
    }

    // Both of the module's attempts are refused, each with the standard error display naming why.
    void startupRefusesACertificateOfAnotherCa()
    {
        PrivateServer &s = server(Server::Offered);
        defineDataSource(s, {QStringLiteral("SSLCA=") + cert("otherca.pem"), QStringLiteral("SSLVERIFY=1")});
        const QList<SeenBox> boxes = startApplication();
        QCOMPARE(boxes.size(), 2);
        for (const SeenBox &box : boxes) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.title, Application::title());
            QVERIFY2(box.text.contains(QLatin1String("TLS/SSL error")), qPrintable(box.text));
            // The path in the message shows which CA the check used, so a refusal for some other
            // cause does not pass.
            QVERIFY2(box.text.contains(QStringLiteral("did not pass verification: it must chain to ") + cert("otherca.pem")),
                     qPrintable(box.text));
        }
        QVERIFY(!DMProject->ADOConn->connected());
        QCOMPARE(sessionCiphers(s), QStringList());
    }

    // The data source that turns TLS off is obeyed: the keys go to the driver only where it is silent.
    void startupKeepsTheDataSourcesOwnForceTls()
    {
        // Offered and not Required: the server has TLS to give, so a session in the clear can only
        // come from the data source's key, and the server lets it in.
        PrivateServer &s = server(Server::Offered);
        defineDataSource(s, {QStringLiteral("FORCETLS=0")});
        QVERIFY(startApplication().isEmpty());
        QCOMPARE(sessionCiphers(s), QStringList{QString()});
        QVERIFY(tls::stateText(DMProject->ADOConn.get()).startsWith(QLatin1String("In the clear")));
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its moc output is included below, after
// the class it refers to.
QTEST_MAIN(TestTls)
#include "tst_tls.moc"
