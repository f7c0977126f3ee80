#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QVariant>

class TADOConnection;
class TADODataSet;

// One part of a result: its query, with the values of its ? markers, and what a cheaper query
// said it holds (-1 when unknown).
struct PartQuery
{
    QString sql;
    QList<QVariant> parameters;
    qsizetype rows = -1;
    qint64 bytes = -1;
    qint64 longestValue = -1; // the most one value of the part takes, where known
};

// A new open connection, set up as the caller's own; throws when it cannot be had. Called from
// the part readers' jobs, several at a time.
using ConnectionFactory = std::function<std::shared_ptr<TADOConnection>()>;

struct PartReadOptions
{
    // Connections at most, the first included.
    int connections = 4;
    // Parts fetched ahead of the one the caller is taking, beyond one per connection.
    int ahead = 2;
    // Rows fetched so far, of all parts; called from the workers, one call at a time.
    std::function<void(qsizetype rows)> progress;
};

struct PartReadReport
{
    int connections = 0; // the connections that read parts
    qsizetype ranges = 0;
};

// Reads the parts of a result in parallel: over `first` and up to connections - 1 more
// connections made by `newConnection`, each on a job of the network lane (a connection that
// cannot be had, such as one a per-user limit refuses, only means fewer). Each part is a data
// set of its own, whose statement is freed as soon as its rows are copied. Each part goes to
// `take` on the calling thread, in the parts' order, as soon as it and all before it are
// fetched; at most connections + ahead parts are fetched and not yet taken, so a `take` that
// lets go of each part holds bounded memory. The first failure of any part (or of `take`)
// stops the rest and is thrown here once every job has ended.
PartReadReport readParts(const std::vector<PartQuery> &ranges, const std::shared_ptr<TADOConnection> &first,
                          const ConnectionFactory &newConnection,
                          const std::function<void(qsizetype index, TADODataSet &part)> &take,
                          const PartReadOptions &options = {});
