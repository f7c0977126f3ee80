#pragma once

#include <memory>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/TestSupport.h"

class TADOConnection;
class TADODataSet;

namespace testing {

// A MariaDB server of the test's own (scripts/dbserver.sh in a temporary folder), for the cases
// that stop or kill a server, so that the fixture's stays up for every other test. It has the
// window's user sa with the fixture's password; the destructor stops it by its PID.
class PrivateServer
{
public:
    PrivateServer();
    ~PrivateServer();
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    // Server options, "name=value" each, for every start from now on (DIR/server.cnf).
    void setOptions(const QStringList &options);
    // Starts, or starts again on the same port, and returns once it answers.
    void start();
    // A clean shutdown, waited for.
    void stop();
    // SIGKILL, as a crash would: returns once the process is gone.
    void kill();

    int port() const { return m_port; }
    qint64 pid() const;

    // Root over the socket: for setting up, and as the second session of a fault.
    std::shared_ptr<TADOConnection> root(const QString &database = QStringLiteral("mysql")) const;
    // One statement per entry.
    void exec(const QStringList &statements, const QString &database = QStringLiteral("mysql")) const;
    std::shared_ptr<TADODataSet> query(const QString &sql) const;

private:
    QTemporaryDir m_dir;
    int m_port = 0;
};

// A TCP port on 127.0.0.1 that takes connections and never says a word: the kernel completes
// each handshake into the backlog, and nothing ever reads or writes.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Runs scripts/dbserver.sh with the arguments and returns what it printed; qFatal when it fails,
// since nothing after it could mean anything.
QString dbserver(const QStringList &arguments);

// Resident memory of this process, in bytes.
qint64 residentBytes();

// The SQL modes in which the server takes a double-quoted text for a name (ANSI_QUOTES and the
// modes that imply it), as the rows of a data-driven test: a column "mode"; the last row,
// "with others", has them among other modes.
void addQuotingModeRows();

// The server's global SQL mode, which the sessions opened from then on take, while this lives.
class GlobalSqlMode
{
public:
    GlobalSqlMode(const PrivateServer &server, const QString &mode);
    ~GlobalSqlMode();
    GlobalSqlMode(const GlobalSqlMode &) = delete;
    GlobalSqlMode &operator=(const GlobalSqlMode &) = delete;

private:
    const PrivateServer &m_server;
};


} // namespace testing
