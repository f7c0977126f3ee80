// What the window does when the server fails it: stopped, killed or cut off in the middle of a
// fetch, a server that never answers, pictures at and past what the client can take. Every case
// ends in the command's error box (or its success) and a window that works afterwards. The
// stop and kill cases use a server of their own, so the fixture's stays up.
#include <atomic>
#include <thread>

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "widgets/Application.h"
#include "widgets/TDBGrid.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "models/TDataSource.h"
#include "tests/support/Boxes.h"
#include "tests/support/Reliability.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"

using namespace testing;

namespace {

// Rows in each list, and bytes in each row's picture: a list of some 100 MB.
constexpr int kRows = 400;
constexpr int kPictureBytes = 256 * 1024;

const QString kLock = QStringLiteral("orvane_fault");

enum class Fault { Kill, Stop, KillConnection, KillQuery };

} // namespace
Q_DECLARE_METATYPE(Fault)

class TestFaults : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PrivateServer> m_server;
    Window m_form;


    // Each list is a view over its rows. A list made to wait stops at its middle row until it
    // gets the lock that holdLock() takes, so that a fault or a press finds it in the middle of
    // sending for certain, whatever the machine's load; the lock is asked for only by the list's
    // own query, which alone reads the column, never by the key query before it.
    void makeLists(bool patientsWait, bool personsWait)
    {
        const QString wait = QStringLiteral("IF(%1 AND GET_LOCK('%2', 3600) + RELEASE_LOCK('%2') IS NULL, NULL, %3)");
        const QString patientDate = wait.arg(QStringLiteral("hn = LPAD(%1, 9, '0')").arg(kRows / 2), kLock,
                                             QStringLiteral("capture_date"));
        const QString personDate = wait.arg(QStringLiteral("person_id = %1").arg(kRows / 2), kLock,
                                            QStringLiteral("capture_datetime"));
        m_server->exec({QStringLiteral("CREATE OR REPLACE VIEW patient_image AS SELECT hn, image, image_name, width,"
                                       " height, %1 AS capture_date FROM patient_image_rows")
                            .arg(patientsWait ? patientDate : QStringLiteral("capture_date")),
                        QStringLiteral("CREATE OR REPLACE VIEW person_image AS SELECT person_id, cid, image,"
                                       " image_name, %1 AS capture_datetime, note FROM person_image_rows")
                            .arg(personsWait ? personDate : QStringLiteral("capture_datetime"))},
                       QStringLiteral("marvo"));
    }
    // The lock a waiting list waits for, held by a session of the test's own until it goes.
    std::shared_ptr<TADOConnection> holdLock() const
    {
        auto session = m_server->root();
        session->execute(QStringLiteral("DO GET_LOCK('%1', 0)").arg(kLock));
        return session;
    }
    // The server's ids of the window's statements that wait for the lock and begin as given.
    QStringList waitingAtTheLock(const std::shared_ptr<TADOConnection> &session, const QString &queryStart) const
    {
        TADODataSet ds;
        ds.setConnection(session);
        ds.setCommandText(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'sa'"
                                         " AND STATE = 'User lock' AND INFO LIKE '%1%'")
                              .arg(queryStart));
        ds.open();
        QStringList ids;
        for (qsizetype r = 0; r < ds.recordCount(); ++r)
            ids << ds.text(r, 0);
        return ids;
    }
    void expectShowDone(qsizetype patients = kRows, qsizetype persons = kRows)
    {
        const QList<SeenBox> boxes = m_form.press("Button1");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, texts::kShowDone);
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QString::number(patients));
        QCOMPARE(m_form.child<QLabel>("lblCount2")->text(), texts::kPersonCaption + QString::number(persons));
    }
    void expectOneError(const QList<SeenBox> &boxes, const QString &text)
    {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text, text);
        QVERIFY(!QApplication::overrideCursor());
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<PrivateServer>();
        m_server->start();
        m_server->exec(
            {schema::patientTable(), schema::patientImageTable(QStringLiteral("patient_image_rows")),
             schema::personImageTable(QStringLiteral("person_image_rows")),
             QStringLiteral("INSERT INTO patient SELECT LPAD(seq, 9, '0'), 'นาย', CONCAT('ชื่อ', seq), 'สกุล'"
                            " FROM seq_1_to_%1").arg(kRows),
             QStringLiteral("INSERT INTO patient_image_rows SELECT LPAD(seq, 9, '0'), CONCAT('p', seq, '.jpg'),"
                            " REPEAT(CHAR(seq % 256), %1), 640, 480, '2024-01-01' FROM seq_1_to_%2")
                 .arg(kPictureBytes).arg(kRows),
             QStringLiteral("INSERT INTO person_image_rows SELECT seq, LPAD(seq, 13, '0'), REPEAT(CHAR(seq % 251), %1),"
                            " CONCAT('q', seq, '.png'), '2024-01-02 03:04:05', 'ok' FROM seq_1_to_%2")
                 .arg(kPictureBytes).arg(kRows)},
            QStringLiteral("marvo"));
        makeLists(false, false);
    }
    void cleanupTestCase()
    {
        m_form.close();
        m_server.reset();
    }
    void init()
    {
        m_form.open();
        m_form.pointAt(m_server->port());
        if (!m_server->pid())
            m_server->start();
        makeLists(false, false);
    }
    void cleanup()
    {
        QVERIFY(!QApplication::overrideCursor());
        m_form.close();
    }

    void serverStoppedBetweenConnectAndShow()
    {
        QCOMPARE(m_form.press("btConnect").value(0).text, texts::connected());
        std::weak_ptr<TADOConnection> connected = m_form->adoConnec();
        m_server->stop();
        expectOneError(m_form.press("Button1"), texts::showFailed());
        // The dead connection Connect made is let go of without a hang or a crash.
        QVERIFY(connected.expired());
        QVERIFY(!m_form.grid1()->model());
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), QStringLiteral("lblCount1"));
        expectOneError(m_form.press("btConnect"), texts::connectFailed());

        m_server->start();
        expectShowDone();
        QCOMPARE(m_form.press("btConnect").value(0).text, texts::connected());
    }

    // The server goes away, or our connection is cut from a second session, while a list is
    // being sent: the list that failed keeps what it showed, and the window goes on.
    void faultWhileFetching_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("inPatientList");
        for (bool patient : {true, false}) {
            const char *list = patient ? "patient list" : "person list";
            QTest::addRow("server killed, %s", list) << Fault::Kill << patient;
            QTest::addRow("server shut down, %s", list) << Fault::Stop << patient;
            QTest::addRow("KILL CONNECTION, %s", list) << Fault::KillConnection << patient;
            QTest::addRow("KILL QUERY, %s", list) << Fault::KillQuery << patient;
        }
    }
    void faultWhileFetching()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, inPatientList);
        expectShowDone();
        const auto before1 = m_form.grid1()->dataSource(), before2 = m_form.grid2()->dataSource();
        makeLists(inPatientList, !inPatientList);

        const QString queryStart = inPatientList ? QStringLiteral("SELECT pimg.hn") : QStringLiteral("SELECT * FROM person_image");
        std::shared_ptr<TADOConnection> lock = holdLock();
        std::atomic<bool> fired{false}, showEnded{false};
        QString watcherError;
        std::thread watcher([&, lock]() mutable {
            try {
                auto root = m_server->root();
                QDeadlineTimer deadline(300000);
                while (!showEnded && !deadline.hasExpired()) {
                    const QStringList ids = waitingAtTheLock(root, queryStart);
                    if (ids.isEmpty()) {
                        std::this_thread::yield();
                        continue;
                    }
                    switch (fault) {
                    case Fault::Kill: m_server->kill(); break;
                    case Fault::Stop: m_server->stop(); break;
                    case Fault::KillConnection: root->execute(QStringLiteral("KILL CONNECTION ") + ids[0]); break;
                    case Fault::KillQuery: root->execute(QStringLiteral("KILL QUERY ") + ids[0]); break;
                    }
                    fired = true;
                    break;
                }
            } catch (const std::exception &e) {
                watcherError = QString::fromUtf8(e.what());
            }
            // Had the fault not come, the list goes on and Show ends.
            lock.reset();
        });
        lock.reset();
        const QList<SeenBox> boxes = m_form.press("Button1");
        showEnded = true;
        watcher.join();
        QVERIFY2(watcherError.isEmpty(), qPrintable(watcherError));
        QVERIFY2(fired, "the fault never met the list in the middle of its fetch");

        expectOneError(boxes, texts::showFailed());
        // The list that failed keeps its grid and count; a failed patient list stops Show
        // before the person list.
        if (inPatientList)
            QCOMPARE(m_form.grid1()->dataSource(), before1);
        else
            QVERIFY(m_form.grid1()->dataSource() != before1);
        QCOMPARE(m_form.grid2()->dataSource(), before2);
        QCOMPARE(m_form.grid1()->model()->rowCount(), kRows);
        QCOMPARE(m_form.grid2()->model()->rowCount(), kRows);
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QString::number(kRows));
        QCOMPARE(m_form.child<QLabel>("lblCount2")->text(), texts::kPersonCaption + QString::number(kRows));
        QVERIFY(!m_form->adsSet()->active());

        // Started again, or simply pressed again: Show lists everything.
        if (!m_server->pid())
            m_server->start();
        makeLists(false, false);
        expectShowDone();
        const auto &persons = *testing::dataSetOf(m_form.grid2());
        QCOMPARE(persons.bytes(kRows - 1, 2), QByteArray(kPictureBytes, char(kRows % 251)));
    }

    // The window paints while a list is fetched, and events go on; one of them may press Show
    // (here the test, while the patient list waits in the middle of its fetch) while a list is
    // still being filled. No second command starts while one runs: the press is let go of, and
    // Show ends once, with its own lists.
    void commandStartedWhileAListIsFetched()
    {
        makeLists(true, false);
        auto *bar = m_form.child<QProgressBar>("ProgressBar1");
        std::shared_ptr<TADOConnection> lock = holdLock();
        bool fetching = false, busyBar = false;
        const QList<SeenBox> boxes = closingBoxes([&] {
            m_form.child<QPushButton>("Button1")->click();
            fetching = QTest::qWaitFor([&] { return !waitingAtTheLock(lock, QStringLiteral("SELECT pimg.hn")).isEmpty(); },
                                       300000);
            // The bar leaves its designed 0 of 0 to 100 only while a list is fetched.
            busyBar = !(bar->maximum() == 100 && bar->value() == 0);
            m_form.child<QPushButton>("Button1")->click();
            lock.reset();
        });
        QVERIFY(fetching);
        QVERIFY(busyBar);
        QCOMPARE(boxes.size(), 1);
        for (const SeenBox &box : boxes)
            QCOMPARE(box.text, texts::kShowDone);
        QCOMPARE(m_form.grid1()->model()->rowCount(), kRows);
        QCOMPARE(m_form.grid2()->model()->rowCount(), kRows);
        QCOMPARE(testing::dataSetOf(m_form.grid1())->bytes(0, 2), QByteArray(kPictureBytes, char(1)));
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QString::number(kRows));
    }

    // A listener that takes the connection and never says a word: the commands give up after
    // the connection time-out, and the window works on.
    void serverThatNeverAnswers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("Connect") << "btConnect" << texts::connectFailed();
        QTest::newRow("Show") << "Button1" << texts::showFailed();
    }
    void serverThatNeverAnswers()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        SilentListener silent;
        m_form.pointAt(silent.port());
        const QList<SeenBox> boxes = m_form.press(qPrintable(button));
        expectOneError(boxes, text);
        // Given up for the time-out, not for another reason.
        const QString tip = m_form.child("btConnect")->toolTip();
        QVERIFY2(timedOut(tip), qPrintable(tip));

        m_form.pointAt(m_server->port());
        QCOMPARE(m_form.press("btConnect").value(0).text, texts::connected());
    }

    // 50 MB is well within what the client takes, and comes back byte for byte.
    void fiftyMegabytePictureIsExact()
    {
        m_server->exec({QStringLiteral("SET SESSION group_concat_max_len = 1073741824"),
                        QStringLiteral("INSERT INTO person_image_rows (person_id, image) SELECT 999999,"
                                       " GROUP_CONCAT(UNHEX(SHA2(seq, 512)) ORDER BY seq SEPARATOR '')"
                                       " FROM seq_1_to_819200")},
                       QStringLiteral("marvo"));
        expectShowDone(kRows, kRows + 1);
        const auto server = m_server->query(
            QStringLiteral("SELECT LENGTH(image), SHA2(image, 256) FROM person_image_rows WHERE person_id = 999999"));
        QCOMPARE(server->text(0, 0), QStringLiteral("52428800"));

        const auto &ds = *testing::dataSetOf(m_form.grid2());
        qsizetype row = -1;
        for (qsizetype r = 0; r < ds.recordCount(); ++r)
            if (ds.text(r, 0) == QStringLiteral("999999"))
                row = r;
        QVERIFY(row >= 0);
        const QByteArray picture = ds.bytes(row, 2);
        QCOMPARE(picture.size(), 52428800);
        QCOMPARE(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex(), server->text(0, 1).toLatin1());
        QVERIFY(!m_form.grid2()->model()->index(int(row), 2).data().toString().isEmpty());

        m_server->exec({QStringLiteral("DELETE FROM person_image_rows WHERE person_id = 999999")}, QStringLiteral("marvo"));
    }

    // A row larger than the 1 GB a client may take in one packet: the driver gives up on it,
    // the person list fails in its box and the patient list shows.
    void pictureLargerThanTheClientTakes()
    {
        const qint64 bytes = (qint64(1) << 30) + (1 << 20);
        const QString fifo = QDir(QDir::tempPath()).filePath(QStringLiteral("orvane-bigpicture-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        std::atomic<bool> giveUp{false};
        std::thread writer([&] {
            // The server may close its end early; that must not end this process.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const QByteArray path = QFile::encodeName(fifo);
            int fd = -1;
            QDeadlineTimer deadline(60000);
            while ((fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && !giveUp
                   && !deadline.hasExpired())
                std::this_thread::yield();
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const QByteArray block(1 << 20, 'x');
            for (qint64 n = 0; n < bytes; n += block.size())
                if (::write(fd, block.constData(), size_t(block.size())) != block.size())
                    break;
            ::close(fd);
        });
        QString loadError;
        try {
            // LOAD DATA takes a field past max_allowed_packet, which no statement could carry.
            m_server->exec({QStringLiteral("CREATE TABLE huge (image LONGBLOB) ENGINE=MyISAM"),
                            QStringLiteral("LOAD DATA INFILE '%1' INTO TABLE huge FIELDS TERMINATED BY '\\t' ESCAPED BY ''"
                                           " LINES TERMINATED BY '\\n'").arg(fifo),
                            QStringLiteral("CREATE OR REPLACE VIEW person_image AS SELECT 1 AS person_id, image FROM huge")},
                           QStringLiteral("marvo"));
        } catch (const EDatabaseError &e) {
            loadError = e.message();
        }
        giveUp = true;
        writer.join();
        QFile::remove(fifo);
        QVERIFY2(loadError.isEmpty(), qPrintable(loadError));
        QCOMPARE(m_server->query(QStringLiteral("SELECT LENGTH(image) FROM huge"))->text(0, 0), QString::number(bytes));

        expectOneError(m_form.press("Button1"), texts::showFailed());
        QCOMPARE(m_form.child<QLabel>("lblCount1")->text(), texts::kPatientCaption + QString::number(kRows));
        QCOMPARE(m_form.child<QLabel>("lblCount2")->text(), QStringLiteral("lblCount2"));

        m_server->exec({QStringLiteral("DROP VIEW person_image"), QStringLiteral("DROP TABLE huge")}, QStringLiteral("marvo"));
        makeLists(false, false);
        expectShowDone();
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
