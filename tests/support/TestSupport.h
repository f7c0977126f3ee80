#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QStringList>

class TADOConnection;
class TADODataSet;
class TDBGrid;
class TDataSource;

namespace testing {

// The server that the test fixture started. Every call fails the test loudly when the fixture
// did not run or the server does not answer; nothing is skipped.
struct TestDb
{
    QString dir;
    int port = 0;
    QString password;

    // Reads the fixture's description and points ODBC at the fixture's private files.
    static const TestDb &get();

    QString socket() const { return dir + QStringLiteral("/sock"); }
    // A new open connection as root over the server's socket, for setting up and checking.
    std::shared_ptr<TADOConnection> root(const QString &database = QStringLiteral("marvo")) const;
    std::shared_ptr<TADODataSet> query(const QString &sql) const;
    void exec(const QString &sql) const;
    // How many connections the user has open on the server now.
    int connectionsOf(const QString &user) const;
    int saConnections() const { return connectionsOf(QStringLiteral("sa")); }
    // How many of the user's statements the server holds back for a table lock now.
    int waitingForALock(const QString &user) const;
};

// Root's connection string over a server's socket, for setting up and checking.
QString rootConnectionString(const QString &socket, const QString &database);

// The start-up module's data source marvo, in an odbc.ini at path that ODBCINI then names: the
// fixture's server over TCP with the database, user and password given. False if the file
// could not be written.
struct DataSource
{
    QString database = QStringLiteral("marvo");
    QString user = QStringLiteral("sa");
    QString password; // the fixture's when null
};
[[nodiscard]] bool useDataSource(const QString &path, const DataSource &source);

// A new database on the fixture's server, made as root with one statement per entry (run with
// the default database set to it and sql_mode empty) and readable by 'sa'@'127.0.0.1'.
void makeDatabase(const QString &name, const QStringList &statements);

// A message box that came up while an action ran, and was closed by its OK button.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QSize size{};
};

// Runs the action and waits for the command it started in a window to end; every modal message
// box that opens meanwhile is recorded and closed.
QList<SeenBox> closingBoxes(const std::function<void()> &action);
// Waits, in the event loop, until no window runs a command.
void waitForCommands();

// Makes the window and module through the program's own start-up order with QApplication
// already there; closes any box start-up shows and returns them.
QList<SeenBox> startApplication();
void stopApplication();

// Waits, in the event loop, until the grid's list has a verdict for every picture; false when
// `milliseconds` pass first. True at once for a grid without a picture list.
bool waitForCheck(const TDBGrid *grid, int milliseconds = 120000);

// Whether the driver's reason, as Connect's tool tip gives it after a failed command, is a
// time-out: a connection or a read the system gave up on (ETIMEDOUT), a name server that did
// not answer. Told by the cause rather than by the clock, which a busy machine slows down.
bool timedOut(const QString &reason);

// The data set behind a grid or data source, as the window's commands made it; null if none.
std::shared_ptr<TADODataSet> dataSetOf(const TDataSource *source);
std::shared_ptr<TADODataSet> dataSetOf(const TDBGrid *grid);

} // namespace testing
