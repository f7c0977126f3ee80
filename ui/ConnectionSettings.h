#pragma once

#include <QString>

// The five settings typed into the window, read afresh each time a command runs.
struct ConnectionSettings
{
    QString server;
    QString database;
    QString username;
    QString password;
    QString port;
};

// The ODBC connection string for the MySQL driver: the settings in the order Driver, Server,
// Database, User, Password, port, Option, each value as typed unless it holds ';', '{' or '}'.
QString buildConnectionString(const ConnectionSettings &settings);

// Whether the port text names a TCP port (1 to 65535, spaces around allowed) or is empty, for
// the driver's default. The driver itself reads "70000" as 4464 and "abc" as its default port.
bool isPortText(const QString &port);
