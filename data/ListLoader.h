#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "db/PartReader.h"
#include "db/TADODataSet.h"

class ConnectionGroup;
class TADOConnection;

// How Show loads its two lists whole into memory: a cheap key query first, which tells each
// list's size before anything else is transferred and where to cut it into parts of similar
// bytes; then the parts, each the list's own query with a range of its key added, read in
// parallel over a few connections (readParts).
namespace clinical {

// How the rows of parts cut by another key than the list's order are put in that order: each
// part comes sorted by the server, and the parts are merged by the list's first column.
enum class MergeKey {
    None,     // the parts follow each other in the list's order
    Weight,   // by the server's sort key of the column (WEIGHT_STRING), the part's last column
    Signed,   // by the column as a signed integer
    Unsigned, // by the column as an unsigned integer
};

// Which values are too long to come with their rows: Connector/ODBC stores a whole result before
// it hands over a row, and its client library grows the connection's network buffer to the
// longest row, so a huge picture read with its row is held three times at once. Longer ones come
// as NULL with the list, then each is read on its own in chunks straight into the list.
struct HugeValues
{
    qint64 threshold = 64LL * 1024 * 1024; // values longer than this
    qint64 chunk = 64LL * 1024 * 1024;     // read this much at a time (at most the server's packet)
};

// A list whose picture column leaves out its huge values: the list's queries give, after the
// list's own columns (and before a merge's sort key), a column with the length of each value
// left out (NULL for the others) and the columns of the row's key, by which it is read later.
struct ApartValues
{
    QString table;       // in backquotes
    QString column;      // the picture's column in the table, in backquotes
    int listColumn = -1; // the picture's column in the list
    int listColumns = 0; // the list's own columns
    QStringList key;     // the row's key columns in the table, in backquotes
    HugeValues huge;
};

// How a list is to be read. One part without key: the list's own query, as it stands.
struct ListPlan
{
    QString what; // "the patient list", for messages
    std::vector<PartQuery> ranges;
    std::vector<qint64> largestRows; // per range, as largestRow for the list
    qsizetype rows = -1; // from the key query; -1 without one
    qint64 bytes = -1;   // of the values the key query counts (the pictures and their names)
    qint64 largestRow = -1; // the most those values take in one row
    bool byKey = false;  // the parts are key ranges
    MergeKey merge = MergeKey::None;
    // With MergeKey::Weight: the weight of a space, which the collation pads the shorter of
    // two keys with before comparing; empty for a collation that does not pad.
    QByteArray padWeight;
    // Where some rows are huge and the table has a row key to read them by again.
    std::optional<ApartValues> apart;
};

// Orders two sort keys as the server orders the values they were made from: byte by byte,
// the shorter one padded with `padWeight` (a collation that pads) or first (one that does not).
int compareWeights(QByteArrayView a, QByteArrayView b, QByteArrayView padWeight);

struct ListReport
{
    int connections = 1;
    qsizetype ranges = 1;
    qsizetype expectedRows = -1;
    qint64 expectedBytes = -1;
    qsizetype apart = 0; // huge values read on their own after the rows
};

// New connections set up as `model` is (its connection string, prompt and time-outs), each
// opened, added to `group` when there is one (so that a cancel reaches it) and given
// useQuerySqlMode; the settings are taken now, not when a connection is made.
ConnectionFactory connectionsLike(const TADOConnection &model, std::shared_ptr<ConnectionGroup> group = {});

// At most this many connections read one list, the list's own first among them.
constexpr int kListConnections = 4;

// Gives one of Show's sessions the SQL mode its queries were written for: without ANSI_QUOTES
// (and the modes that imply it), in which the patient query's "  " would be a column's name.
void useQuerySqlMode(TADOConnection &connection);

// The plans, made over `connection` (one of Show's): the patient list by hn where an index of
// patient_image begins with it, else by ranges of its primary key or a unique index (the parts
// each sorted by hn and merged); the person list by its first column where that is the
// table's key (one column, unique), else by its primary key; otherwise as one part.
// The key query's failure is the list's failure.
// Where a row is longer than `huge.threshold` and the table has a row key of numbers and text
// (keys::TableShape::rowKey), its picture is left out of the list's queries and read apart.
ListPlan planPatientList(const std::shared_ptr<TADOConnection> &connection, int connections = kListConnections,
                         const HugeValues &huge = {});
ListPlan planPersonList(const std::shared_ptr<TADOConnection> &connection, int connections = kListConnections,
                        const HugeValues &huge = {});

// The least the pictures' check decodes in beside the lists: one decode's own bound, so that
// no verdict depends on how much memory is free. It takes more only where more is left (the
// picture data source fits its decode budget to what is available).
constexpr qint64 kCheckMemory = 256LL * 1024 * 1024;

// Memory the plan's list takes while it is read and once it is held and checked, at most: the
// list itself, what the driver holds of it meanwhile, and the check's decodes.
qint64 neededMemory(const ListPlan &plan, int connections = kListConnections);

// Fills `target` (whose connection, an open one of Show's, reads the first part) with the list:
// the session's SQL mode, the key query, the memory guard (ENotEnoughMemory before any transfer
// when the list cannot fit), then the parts in order over up to kListConnections connections,
// the others from `newConnection`. The rows are those of the list's own query, in its order,
// each value stored once. Any part's failure is the list's: `target` is then left closed. A
// fetch that runs out of memory raises ENotEnoughMemory as well.
ListReport openPatientList(TADODataSet &target, const ConnectionFactory &newConnection,
                           const TADODataSet::FetchProgress &progress = {});
ListReport openPersonList(TADODataSet &target, const ConnectionFactory &newConnection,
                          const TADODataSet::FetchProgress &progress = {});
// The same, with huge values as `huge` tells.
ListReport openPatientList(TADODataSet &target, const ConnectionFactory &newConnection,
                           const TADODataSet::FetchProgress &progress, const HugeValues &huge);
ListReport openPersonList(TADODataSet &target, const ConnectionFactory &newConnection,
                          const TADODataSet::FetchProgress &progress, const HugeValues &huge);

} // namespace clinical
