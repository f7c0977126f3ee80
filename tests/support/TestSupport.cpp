/*
 * Gives the tests a database server to work against and drives the program's windows without a
 * user. The fixture's description is read once, and its socket, port and password feed the
 * connections and data sources made here. Window actions run under closingBoxes, whose timer
 * answers message boxes from inside Qt's event loops, and waitForCommands then holds the test
 * until the started commands have ended. Data source set-up goes through the process environment:
 * ODBCINI names whichever ini file was set last.
 */
#include "tests/support/TestSupport.h"

#include "models/PictureDataSource.h"
#include "models/TDataSource.h"
#include "widgets/TDBGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/Startup.h"
#include "data/DMProjectUnit.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "ui/OrvaneUnit.h"

namespace testing {

const TestDb &TestDb::get()
{
    // Built on the first call and kept for the process, so the environment below is set once and a
    // later call leaves an ODBCINI from useDataSource alone.
    static TestDb db = [] {
        TestDb d;
        QFile info(QStringLiteral(ORVANE_TESTDB_INFO));
        if (!info.open(QIODevice::ReadOnly))
            qFatal("The test database is not running: %s is missing (run the tests through ctest, whose "
                   "fixture starts the server)", ORVANE_TESTDB_INFO);
        for (const QByteArray &line : info.readAll().split('\n')) {
            // The first equals sign splits the line, so password=a=b gives the value a=b. Lines
            // without one, such as the empty piece after the last newline, are skipped.
            const qsizetype eq = line.indexOf('=');
            if (eq < 0)
                continue;
            const QByteArray key = line.left(eq), value = line.mid(eq + 1);
            if (key == "dir")
                d.dir = QString::fromLocal8Bit(value);
            else if (key == "port")
                d.port = value.toInt();
            else if (key == "password")
                d.password = QString::fromUtf8(value);
        }
        qputenv("ODBCSYSINI", (d.dir + QStringLiteral("/odbc")).toLocal8Bit());
        qputenv("ODBCINI", (d.dir + QStringLiteral("/odbc/odbc.ini")).toLocal8Bit());
        return d;
    }();
    return db;
}

std::shared_ptr<TADOConnection> TestDb::root(const QString &database) const
{
    auto c = std::make_shared<TADOConnection>();
    c->setConnectionString(rootConnectionString(socket(), database));
    try {
        c->open();
    } catch (const EDatabaseError &e) {
        qFatal("The test database does not answer on %s: %s", qPrintable(socket()), e.what());
    }
    return c;
}

std::shared_ptr<TADODataSet> TestDb::query(const QString &sql) const
{
    auto ds = std::make_shared<TADODataSet>();
    ds->setConnection(root());
    ds->setCommandText(sql);
    ds->open();
    return ds;
}

void TestDb::exec(const QString &sql) const
{
    root()->execute(sql);
}

int TestDb::connectionsOf(const QString &user) const
{
    auto ds = query(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%1'").arg(user));
    return ds->text(0, 0).toInt();
}

// The pattern takes in states such as Waiting for table metadata lock and Waiting for table level
// lock.
int TestDb::waitingForALock(const QString &user) const
{
    auto ds = query(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%1'"
                                   " AND STATE LIKE 'Waiting for table%'")
                        .arg(user));
    return ds->text(0, 0).toInt();
}

QString rootConnectionString(const QString &socket, const QString &database)
{
    return QStringLiteral("Driver={MySQL ODBC 5.1 Driver};Server=localhost;Socket=%1;Database=%2;User=root;Option=3;")
        .arg(socket, database);
}

bool useDataSource(const QString &path, const DataSource &source)
{
    // Comes before the qputenv below because the first call sets ODBCINI itself and would
    // otherwise replace the path given here.
    const TestDb &db = TestDb::get();
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write(QStringLiteral("[marvo]\nDriver=MySQL ODBC 5.1 Driver\nSERVER=127.0.0.1\nPORT=%1\nDATABASE=%2\n"
                             "USER=%3\nPASSWORD=%4\n")
                  .arg(db.port)
                  .arg(source.database, source.user, source.password.isNull() ? db.password : source.password)
                  .toUtf8());
    if (!ini.flush())
        return false;
    ini.close();
    qputenv("ODBCINI", QFile::encodeName(path));
    return true;
}

void makeDatabase(const QString &name, const QStringList &statements)
{
    // One connection runs every statement, since USE and the session's sql_mode last only as long
    // as the connection they were set on.
    auto root = TestDb::get().root(QStringLiteral("mysql"));
    root->execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    root->execute(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(name));
    root->execute(QStringLiteral("USE %1").arg(name));
    // Without strict mode the server stores zero dates and cuts or clamps values that do not fit,
    // with a warning where it would refuse the row.
    root->execute(QStringLiteral("SET SESSION sql_mode = ''"));
    for (const QString &sql : statements)
        root->execute(sql);
    root->execute(QStringLiteral("GRANT SELECT ON %1.* TO 'sa'@'127.0.0.1'").arg(name));
}

QList<SeenBox> closingBoxes(const std::function<void()> &action)
{
    QList<SeenBox> seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("orvane-test-seen").toBool())
            return;
        // Marks the box as recorded, since the timer may fire again before the click below has
        // closed it and would list it twice.
        box->setProperty("orvane-test-seen", true);
        seen.append({box->windowTitle(), box->text(), box->icon(), box->size()});
        QPointer<QMessageBox> guard(box);
        // The click waits for a later turn of the event loop, after this handler has returned. The
        // box may be gone by then, and one without an OK button is accepted instead.
        QTimer::singleShot(0, box, [guard] {
            if (guard)
                guard->button(QMessageBox::Ok) ? guard->button(QMessageBox::Ok)->click() : guard->accept();
        });
    });
    // Started before the action, which may block in a box's own event loop; the timer still fires
    // there and lets it return.
    poll.start();
    action();
    waitForCommands();
    // A box opened without waiting for it, as the commands' boxes are, is closed here too.
    if (!QTest::qWaitFor([] { return !qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }, 30000))
        qWarning("A message box stayed open");
    poll.stop();
    return seen;
}

void waitForCommands()
{
    // As long as the slowest case may take: a gigabyte through the server with the sanitizers.
    constexpr int kLongestMs = 15 * 60 * 1000;
    // Boxes go while a command is waited for: the windows are picked out first.
    QList<QPointer<TFormOrvane>> forms;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<TFormOrvane *>(w))
            forms << form;
    // Each window is looked at again when its turn comes, as it may have closed or finished during
    // an earlier wait. No events run between the check and the spy, so a signal sent from the
    // event loop cannot slip past.
    for (const QPointer<TFormOrvane> &form : forms) {
        if (!form || !form->commandRunning())
            continue;
        // A test that has failed already does not wait: its own failure says more.
        QSignalSpy finished(form, &TFormOrvane::commandFinished);
        if (!finished.wait(kLongestMs) && !QTest::currentTestFailed())
            qFatal("The window's command did not end within %d minutes", kLongestMs / 60000);
    }
}

QList<SeenBox> startApplication()
{
    return closingBoxes([] { createApplicationObjects(); });
}

void stopApplication()
{
    delete FormOrvane;
    FormOrvane = nullptr;
    delete DMProject;
    DMProject = nullptr;
}

bool waitForCheck(const TDBGrid *grid, int milliseconds)
{
    auto *source = grid ? qobject_cast<PictureDataSource *>(grid->dataSource().get()) : nullptr;
    if (!source || source->checkDone())
        return true;
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    QObject::connect(source, &PictureDataSource::checkFinished, &loop, &QEventLoop::quit);
    loop.exec();
    // Asks the source again, since either the signal or the timer may have ended the loop.
    return source->checkDone();
}

bool timedOut(const QString &reason)
{
    // The word boundary accepts 110 but not 1101; the last part takes timeout, time out and timed
    // out, in upper or lower case.
    static const QRegularExpression timeOut(QStringLiteral("system error: 110\\b|\\(110\\)|\\(-3\\)|timed? ?out"),
                                            QRegularExpression::CaseInsensitiveOption);
    return timeOut.match(reason).hasMatch();
}

std::shared_ptr<TADODataSet> dataSetOf(const TDataSource *source)
{
    return source ? std::dynamic_pointer_cast<TADODataSet>(source->dataSet()) : nullptr;
}

std::shared_ptr<TADODataSet> dataSetOf(const TDBGrid *grid)
{
    return grid ? dataSetOf(grid->dataSource().get()) : nullptr;
}

} // namespace testing
