// The runners' shared command line: the server the data sets are loaded into, which sets and
// how many runs of each.
#pragma once

#include <QHash>
#include <QStringList>

struct RunnerOptions
{
    QString socket, port, password = QStringLiteral(ORVANE_DEFAULT_PASSWORD);
    QStringList sets;
    int runs = 5;
    QHash<QString, QString> others; // the runner's own flags, by name
};

// Every flag takes the word after it as its value, the last one given counting.
inline RunnerOptions runnerOptions(const QStringList &args, const QStringList &defaultSets)
{
    RunnerOptions o;
    o.sets = defaultSets;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--socket"))
            o.socket = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            o.port = args[i + 1];
        else if (args[i] == QLatin1String("--password"))
            o.password = args[i + 1];
        else if (args[i] == QLatin1String("--sets"))
            o.sets = args[i + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (args[i] == QLatin1String("--runs"))
            o.runs = qMax(1, args[i + 1].toInt());
        else
            o.others.insert(args[i], args[i + 1]);
    }
    return o;
}
