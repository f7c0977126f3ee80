/*
 * Keeps the process's one ODBC environment and turns failed ODBC calls into EDatabaseError.
 * check() takes a call's return code and, on failure, has diagnostics() collect the driver's
 * messages from the handle.
 */
#include "db/Odbc.h"

#include <mutex>

#include <QList>

#include "db/DatabaseError.h"

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager must use UTF-16 wide characters");

namespace odbc {

SQLHENV environment()
{
    static SQLHENV env = SQL_NULL_HENV;
    static std::once_flag once;
    // Runs once even when it fails: env then stays null and each later call throws again.
    std::call_once(once, [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            return;
        // The version must be set before a connection can be allocated from the environment.
        if (!succeeded(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
            SQLFreeHandle(SQL_HANDLE_ENV, h);
            return;
        }
        env = h;
    });
    if (env == SQL_NULL_HENV)
        throw EDatabaseError(QStringLiteral("The ODBC driver manager could not be initialised"));
    return env;
}

QString diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, QString *sqlState, int *nativeError)
{
    QString text;
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // Called without a buffer first, only to learn the message's length, which leaves out the
        // terminator; hence the one extra character below.
        SQLRETURN ret = SQLGetDiagRecW(handleType, handle, rec, state, &native, nullptr, 0, &length);
        if (!succeeded(ret))
            break;
        QList<SQLWCHAR> message(length + 1);
        ret = SQLGetDiagRecW(handleType, handle, rec, state, &native, message.data(), SQLSMALLINT(message.size()), &length);
        if (!succeeded(ret))
            break;
        // Records run from 1; the state and native error come from the first, while the texts of
        // all are joined by line breaks.
        if (rec == 1 && sqlState)
            *sqlState = QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5);
        if (rec == 1 && nativeError)
            *nativeError = int(native);
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QString::fromUtf16(reinterpret_cast<const char16_t *>(message.constData()),
                                   qMin<qsizetype>(length, message.size() - 1));
    }
    return text;
}

void check(SQLRETURN ret, SQLSMALLINT handleType, SQLHANDLE handle, const char *what)
{
    // SQL_NO_DATA passes as well, so a caller must test for it itself.
    if (succeeded(ret) || ret == SQL_NO_DATA)
        return;
    QString state;
    QString text = handle ? diagnostics(handleType, handle, &state) : QString();
    // A null handle, or one without records, still gives a message naming the call and its code.
    if (text.isEmpty())
        text = QStringLiteral("ODBC call %1 failed (return code %2)").arg(QLatin1String(what)).arg(ret);
    throw EDatabaseError(text, state);
}

} // namespace odbc
