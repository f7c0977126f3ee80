#pragma once

#include <sql.h>
#include <sqlext.h>

#include <QString>

namespace odbc {

// The process-wide ODBC environment (ODBC 3), made on first use.
SQLHENV environment();

// All diagnostic records of a handle, one per line; the state and native code are the first's.
QString diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, QString *sqlState = nullptr, int *nativeError = nullptr);

// Throws EDatabaseError with the handle's diagnostics when ret is not a success.
void check(SQLRETURN ret, SQLSMALLINT handleType, SQLHANDLE handle, const char *what);

inline bool succeeded(SQLRETURN ret) { return ret == SQL_SUCCESS || ret == SQL_SUCCESS_WITH_INFO; }

inline const SQLWCHAR *wide(const QString &s) { return reinterpret_cast<const SQLWCHAR *>(s.utf16()); }

} // namespace odbc
