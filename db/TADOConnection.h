#pragma once

#include <atomic>
#include <memory>

#include <QString>

#include "db/Odbc.h"
#include "db/Tls.h"

// An ODBC connection. Opening either succeeds or throws EDatabaseError with the driver's text;
// it asks for TLS (db/Tls.h).
class TADOConnection
{
public:
    TADOConnection() = default;
    ~TADOConnection();
    TADOConnection(const TADOConnection &) = delete;
    TADOConnection &operator=(const TADOConnection &) = delete;

    QString connectionString() const { return m_connectionString; }
    void setConnectionString(const QString &text);

    bool loginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool on) { m_loginPrompt = on; }

    // Seconds; 0 waits as long as the driver does.
    int connectionTimeout() const { return m_connectionTimeout; }
    void setConnectionTimeout(int seconds) { m_connectionTimeout = seconds; }
    int commandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds) { m_commandTimeout = seconds; }

    bool connected() const { return m_dbc != SQL_NULL_HDBC; }
    void setConnected(bool on);
    void open();
    void close();

    // Runs a statement that returns no rows; opens the connection first when needed.
    void execute(const QString &sql);

    // Stops the statement running on this connection, from any thread: KILL QUERY through a
    // connection of its own, opened with the same connection string. Does nothing while the
    // connection is not open yet. A statement that would start on it afterwards fails at once.
    // Throws EDatabaseError when the second connection fails.
    void cancel() const;
    bool cancelRequested() const { return m_cancelRequested; }

    SQLHDBC handle() const { return m_dbc; }
    // What the server said of the session's encryption when it opened.
    const tls::SessionSecurity &security() const { return m_security; }

    // Diagnostics of one of this connection's handles, with its secrets masked.
    [[noreturn]] void fail(SQLSMALLINT handleType, SQLHANDLE handle, const char *what) const;

private:
    QString m_connectionString;
    bool m_loginPrompt = true;
    int m_connectionTimeout = 15;
    int m_commandTimeout = 0;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    tls::SessionSecurity m_security;
    // The server's number for this connection, read as it opens; 0 while unknown.
    std::atomic<qulonglong> m_serverId{0};
    mutable std::atomic<bool> m_cancelRequested{false};
};
