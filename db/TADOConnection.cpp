#include "db/TADOConnection.h"

#include "db/ConnectionString.h"
#include "db/DatabaseError.h"

namespace {

// How long cancel() waits for its own connection: it runs while the user waits.
constexpr int kCancelConnectSeconds = 5;

// CONNECTION_ID() of an open connection, or 0.
qulonglong serverIdOf(SQLHDBC dbc)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!odbc::succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return 0;
    SQLUBIGINT id = 0;
    SQLLEN indicator = 0;
    const bool read = odbc::succeeded(SQLExecDirectW(stmt, const_cast<SQLWCHAR *>(odbc::wide(QStringLiteral("SELECT CONNECTION_ID()"))), SQL_NTS))
        && odbc::succeeded(SQLFetch(stmt)) && odbc::succeeded(SQLGetData(stmt, 1, SQL_C_UBIGINT, &id, sizeof id, &indicator))
        && indicator != SQL_NULL_DATA;
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return read ? qulonglong(id) : 0;
}

} // namespace

TADOConnection::~TADOConnection()
{
    close();
}

void TADOConnection::setConnectionString(const QString &text)
{
    if (connected())
        throw EDatabaseError(QStringLiteral("Operation not allowed on an open connection"));
    m_connectionString = text;
}

void TADOConnection::setConnected(bool on)
{
    if (on)
        open();
    else
        close();
}

void TADOConnection::open()
{
    if (connected())
        return;
    QString odbcText = connstr::toOdbc(m_connectionString);
    // The driver reads the string up to its first NUL and would connect with what is left.
    if (odbcText.contains(QChar(u'\0')))
        throw EDatabaseError(QStringLiteral("The connection string holds a NUL character"));
    // Without it Connector/ODBC waits for ever on a server that accepts the connection and never
    // answers, since it ignores the login time-out below.
    if (m_connectionTimeout > 0)
        odbcText = connstr::withDefault(odbcText, QStringLiteral("CONN_TIMEOUT"), QString::number(m_connectionTimeout));
    // Every result is read once, front to back, and kept by the data set: Connector/ODBC from
    // 3.1.17 on then hands rows over as they arrive instead of storing the whole result first
    // (older versions ignore the keys). Named apart from Option, so that the typed string's
    // Option value stays as it is.
    odbcText = connstr::withDefault(odbcText, QStringLiteral("NO_CACHE"), QStringLiteral("1"));
    odbcText = connstr::withDefault(odbcText, QStringLiteral("FORWARDONLY"), QStringLiteral("1"));
    tls::Negotiation negotiation(odbcText);
    SQLHENV env = odbc::environment();
    for (qsizetype attempt = 0; attempt < negotiation.attempts(); ++attempt) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!odbc::succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
            fail(SQL_HANDLE_ENV, env, "SQLAllocHandle");

        // Connector/ODBC ignores the login time-out, but a driver that honours it should get it.
        SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_connectionTimeout)), 0);

        SQLSMALLINT outLength = 0;
        // No window to parent a dialog here, so the driver never prompts, whatever loginPrompt says.
        const SQLRETURN ret = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR *>(odbc::wide(negotiation.text(attempt))),
                                                SQL_NTS, nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
        if (odbc::succeeded(ret)) {
            m_dbc = dbc;
            m_security = negotiation.inspect(dbc, attempt);
            break;
        }
        QString state;
        int native = 0;
        QString text = odbc::diagnostics(SQL_HANDLE_DBC, dbc, &state, &native);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (text.isEmpty())
            text = QStringLiteral("ODBC call SQLDriverConnect failed");
        negotiation.failed(attempt, native, connstr::redactSecrets(text, m_connectionString), state);
    }
    if (!connected())
        throw EDatabaseError(QStringLiteral("No connection was made"));
    if (const QString refusal = negotiation.refusal(m_security); !refusal.isEmpty()) {
        close();
        throw tls::ETlsRefused(refusal);
    }
    // For cancel(), which has to name this connection to the server from another one.
    m_serverId = serverIdOf(m_dbc);
}

void TADOConnection::close()
{
    if (!connected())
        return;
    SQLDisconnect(m_dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    m_dbc = SQL_NULL_HDBC;
    m_security = {};
    m_serverId = 0;
}

void TADOConnection::execute(const QString &sql)
{
    open();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!odbc::succeeded(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt)))
        fail(SQL_HANDLE_DBC, m_dbc, "SQLAllocHandle");
    const SQLRETURN ret = SQLExecDirectW(stmt, const_cast<SQLWCHAR *>(odbc::wide(sql)), SQL_NTS);
    if (!odbc::succeeded(ret) && ret != SQL_NO_DATA) {
        try {
            fail(SQL_HANDLE_STMT, stmt, "SQLExecDirect");
        } catch (...) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            throw;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

void TADOConnection::cancel() const
{
    m_cancelRequested = true;
    const qulonglong id = m_serverId;
    if (id == 0)
        return;
    TADOConnection killer;
    killer.setLoginPrompt(false);
    killer.setConnectionTimeout(kCancelConnectSeconds);
    killer.setConnectionString(m_connectionString);
    killer.execute(QStringLiteral("KILL QUERY %1").arg(id));
}

void TADOConnection::fail(SQLSMALLINT handleType, SQLHANDLE handle, const char *what) const
{
    QString state;
    int native = 0;
    QString text = odbc::diagnostics(handleType, handle, &state, &native);
    if (text.isEmpty())
        text = QStringLiteral("ODBC call %1 failed").arg(QLatin1String(what));
    throw EDatabaseError(connstr::redactSecrets(text, m_connectionString), state, native);
}
