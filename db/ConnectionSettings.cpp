/*
 * Quotes the typed settings into one connection text, and checks server and port for text that
 * would lead the driver elsewhere.
 */
#include "db/ConnectionSettings.h"

#include <algorithm>

#include "db/ConnectionString.h"

QString buildConnectionString(const ConnectionSettings &s)
{
    using connstr::odbcValue;
    return QLatin1String("Driver={MySQL ODBC 5.1 Driver};Server=") + odbcValue(s.server)
        + QLatin1String(";Database=") + odbcValue(s.database)
        + QLatin1String(";User=") + odbcValue(s.username)
        + QLatin1String("; Password=") + odbcValue(s.password)
        + QLatin1String("; port=") + odbcValue(s.port)
        + QLatin1String(";Option=3;");
}

QString unreachableReason(const ConnectionSettings &s)
{
    if (s.server.contains(QLatin1Char(';')))
        return QStringLiteral("The server name holds a ';'");
    const QString digits = s.port.trimmed();
    // A blank port passes.
    if (digits.isEmpty())
        return {};
    // Five digits at most keep toInt from overflowing: "70000" converts and fails the range test,
    // while "abc" becomes 0 and fails the same test.
    const bool decimal = digits.size() <= 5 && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    const int value = decimal ? digits.toInt() : 0;
    if (value < 1 || value > 65535)
        return QStringLiteral("The port \"%1\" is not a TCP port number").arg(s.port);
    return {};
}
