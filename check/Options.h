#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "check/Monitoring.h"
#include "db/ConnectionSettings.h"

// What orvane-check was asked to do, from its command line. The password is never among the
// arguments: every user of the machine can read a process's arguments.
struct CheckOptions
{
    ConnectionSettings settings; // the password stays empty here; see Password.h
    QString dsn;                 // an ODBC data source instead of the settings
    bool userGiven = false;
    QString passwordFile;
    QString report; // empty: standard output
    int part = 1;
    int parts = 1;
    qint64 memoryLimit = 256LL * 1024 * 1024;
    bool nagios = false;     // one status line on standard output, the plugins' exit status
    MonitorOptions monitor;  // --warning, --critical, --ignore
    QString metrics;         // the Prometheus text file; empty: none
    QString history;         // the history file; empty: none
    bool full = false;       // with a history: every picture read and decoded, not only new and changed ones
    bool help = false;
    bool version = false;
};

// The options, or the message that says which argument is wrong (and never repeats a value
// that could be a password).
struct ParsedOptions
{
    CheckOptions options;
    QString error;
};
ParsedOptions parseOptions(const QStringList &arguments);

// "256M", "1G", "300000000": bytes, or nothing when the text is not a size.
std::optional<qint64> parseSize(const QString &text);

QString helpText();
