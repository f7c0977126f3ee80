#include "ui/ConnectionSettings.h"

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

bool isPortText(const QString &port)
{
    const QString digits = port.trimmed();
    if (digits.isEmpty())
        return true;
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    const int value = digits.toInt();
    return value >= 1 && value <= 65535;
}
