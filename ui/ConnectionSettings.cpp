#include "ui/ConnectionSettings.h"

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
