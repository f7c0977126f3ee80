// The program's end as a process: closing the window, whatever it is doing, ends the process
// within a second, and neither the server nor a server that never answers is left with one of
// its connections. The program runs as a child process of this test (the same executable with
// --child), through the start-up and end that main uses, so that what is measured is the end
// of a process rather than of an event loop.
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Startup.h"
#include "db/TADOConnection.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

// A user of this test's own, for the window and the start-up module alike, so that every
// connection the program opens on the server is counted.
const QString kUser = QStringLiteral("sa_exit");
const QString kDatabase = QStringLiteral("exit_lists");

// Statements of the test's user that the server holds back for a lock.
int waitingForALock()
{
    return TestDb::get().waitingForALock(kUser);
}

// The program in the child: arguments button (empty for none), port, database, odbc.ini. It
// presses the button once the window is up, says "running" on its standard output, and closes
// the window when a line arrives on its standard input.
int runChild(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6)
        return 2;
    const QString button = args[2];
    TestDb::get();
    if (!useDataSource(args[5], {QStringLiteral("marvo"), kUser, QString()}))
        return 3;
    if (!startApplication().isEmpty())
        return 4;
    pointAt(FormOrvane, args[3].toInt());
    type(FormOrvane, "txtUsername", kUser);
    type(FormOrvane, "txtDatabase", args[4]);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        input.setEnabled(false);
        FormOrvane->close();
    });
    QTimer::singleShot(0, [button] {
        if (!button.isEmpty())
            child<QPushButton>(FormOrvane, qPrintable(button))->click();
        std::puts("running");
        std::fflush(stdout);
    });
    const int code = runApplication();
    endApplication(code);
    return code;
}

} // namespace

class TestExit : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;

private slots:
    void initTestCase()
    {
        const TestDb &db = TestDb::get();
        makeDatabase(kDatabase, {schema::patientTable(), schema::patientImageTable(),
                                 QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('p', seq), 'x', 1, 1,"
                                                " '2024-01-01' FROM seq_1_to_3"),
                                 schema::personImageTable()});
        db.exec(QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(kUser, db.password));
        for (const QString &database : {kDatabase, QStringLiteral("marvo")})
            db.exec(QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'127.0.0.1'").arg(database, kUser));
    }

    void closingEndsTheProcessAtOnce_data()
    {
        QTest::addColumn<QString>("button");
        // What the command waits for when the window closes: a server that takes the connection
        // and never answers, or a table another session holds locked.
        QTest::addColumn<QString>("waitsFor");
        QTest::newRow("no command") << "" << "";
        QTest::newRow("Connect to a server that never answers") << "btConnect" << "server";
        QTest::newRow("Show on a server that never answers") << "Button1" << "server";
        QTest::newRow("Show, patient list locked") << "Button1" << "patient_image";
    }
    void closingEndsTheProcessAtOnce()
    {
        QFETCH(QString, button);
        QFETCH(QString, waitsFor);
        const bool silent = waitsFor == QLatin1String("server");
        // GIVEN a listener that accepts and never says a word, or a table locked by a session.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        std::shared_ptr<TADOConnection> locker;
        if (!silent && !waitsFor.isEmpty()) {
            locker = TestDb::get().root(kDatabase);
            locker->execute(QStringLiteral("LOCK TABLES %1 WRITE").arg(waitsFor));
        }
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), button,
                       QString::number(silent ? listener.serverPort() : TestDb::get().port), kDatabase,
                       m_tmp.filePath(QStringLiteral("odbc.ini"))});
        QVERIFY(program.waitForStarted(30000));
        while (!program.canReadLine())
            QVERIFY2(program.waitForReadyRead(60000), "the program never said it was running");
        QCOMPARE(program.readLine().trimmed(), QByteArray("running"));

        // WHEN the window closes while the command waits
        QTcpSocket *connection = nullptr;
        if (silent) {
            QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 30000);
            connection = listener.nextPendingConnection();
        } else if (locker) {
            QTRY_COMPARE_WITH_TIMEOUT(waitingForALock(), 1, 30000);
        }
        QElapsedTimer clock;
        clock.start();
        program.write("close\n");
        const bool ended = program.waitForFinished(30000);
        const qint64 elapsed = clock.elapsed();
        if (!ended)
            program.kill();

        // THEN the process is gone within a second, with code 0
        qInfo("the process ended %lld ms after the window was told to close", elapsed);
        QVERIFY(ended);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(elapsed < 1500, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        // and no connection of it is left: neither the silent server's nor the real server's.
        if (connection)
            QTRY_COMPARE(connection->state(), QAbstractSocket::UnconnectedState);
        if (!QTest::qWaitFor([] { return TestDb::get().connectionsOf(kUser) == 0; }, 10000)) {
            const auto left = TestDb::get().query(
                QStringLiteral("SELECT ID, COMMAND, TIME, STATE, INFO FROM information_schema.PROCESSLIST WHERE USER = '%1'").arg(kUser));
            for (qsizetype r = 0; r < left->recordCount(); ++r)
                qInfo("left on the server: %s %s %ss %s: %s", qPrintable(left->text(r, 0)), qPrintable(left->text(r, 1)),
                      qPrintable(left->text(r, 2)), qPrintable(left->text(r, 3)), qPrintable(left->text(r, 4)));
            QFAIL("the program left connections on the server");
        }
        if (locker)
            QCOMPARE(waitingForALock(), 0);
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication application(argc, argv);
    TestExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exit.moc"
