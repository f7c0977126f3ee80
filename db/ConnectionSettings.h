#pragma once

#include <QString>

// The five connection settings: typed into the window, read afresh each time a command runs,
// or given to orvane-check on its command line.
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

// Why the driver would reach a server other than the one typed, or an empty text. It reads a
// port of "70000" as 4464 and "abc" as its default port, and a server text with a ';' (even in
// braces) as this machine.
QString unreachableReason(const ConnectionSettings &settings);
