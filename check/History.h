#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "pictures/PictureInfo.h"

class QSqlQuery;

// What orvane-check knew of each picture at its last run, kept in an SQLite file: per list and
// row its picture's length and the server's digest of it, its verdict, when it was first seen
// and last checked, and each run's start, end, part and counts.
//
// The clinical tables promise no unique key: a row is known by its list, its key and its
// image_name, and where both repeat, by its occurrence among the rows that share them. Such
// rows are matched by their content first (the same length and digest is the same picture),
// the rest in the order the server gives them.
//
// A run is one transaction, taken with the file's write lock at the start: a run that fails or
// stops leaves the file as it was. Only the thread that opened the history may use it.
class History
{
public:
    History();
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Opens or creates the file and starts the run. Empty on success, else why not.
    QString open(const QString &file, int part, int parts, bool full);
    // The database the lists come from (its name): a history belongs to one. Empty when it
    // matches or the history is new, else why not.
    QString checkDatabase(const QString &database);

    // A row as the lists give it, before its picture is read.
    struct Listed
    {
        QString key;
        bool keyNull = false;
        QString name;
        bool nameNull = true;
        std::optional<qlonglong> length; // nothing for a NULL picture
        QByteArray digest;            // the server's SHA-1 in hex; empty for a NULL picture
        std::optional<qlonglong> storedWidth, storedHeight;
    };
    enum class Mark { New, Changed, Unchanged, Vanished };
    static QString markName(Mark mark);

    // What the history kept of a row.
    struct Kept
    {
        qint64 occurrence = 0;
        std::optional<qlonglong> length;
        QByteArray digest;
        pictures::Info info;
        std::optional<qlonglong> storedWidth, storedHeight;
        QString verdict; // as the report said it
    };
    // A listed row compared with the history.
    struct Match
    {
        Mark mark = Mark::New;
        qint64 occurrence = 0;
        qint64 rowid = 0;         // the history's row, for unchanged and changed rows
        std::optional<Kept> kept; // unchanged and changed rows
    };
    // Compares the rows of one range of a list (every row of a key is in the same range) with
    // the history, in their order, and marks unchanged rows as checked now.
    std::vector<Match> match(const QString &list, const std::vector<Listed> &rows);
    // Records a new or changed row's verdict, or an unchanged row's that its stored size changed.
    void record(const QString &list, const Listed &row, const Match &match, const pictures::Info &info,
                const QString &verdict, const QString &reason);
    // The rows of the list and this run's part kept from before and not seen in this run, each
    // handed to onRow with its key and name; they are then dropped from the history.
    void vanished(const QString &list, const std::function<void(const Listed &, const Kept &)> &onRow);

    struct ListCounts
    {
        qint64 rows = 0, decoded = 0, problems = 0, fresh = 0, changed = 0, unchanged = 0, vanished = 0,
               verdictsChanged = 0;
    };
    void countList(const QString &list, const ListCounts &counts);
    // Ends the run: writes its end and commits. Empty on success, else why not (and the file is
    // as it was before the run).
    QString commit();
    // Drops everything the run wrote; a file this run made is removed.
    void abandon();

    // The first write that failed in this run, if any: the run cannot be committed.
    QString error() const { return m_error; }

private:
    QString begin(bool full);
    QString compareDatabase(const QString &database);
    QSqlQuery *statement(const QString &sql);
    bool exec(const QString &sql, const QList<QVariant> &values = {});
    QString fail(const QString &what, const QString &why);
    QString m_file;
    QString m_connection;
    QString m_error;
    QString m_started;
    qint64 m_run = 0;
    int m_part = 1, m_parts = 1;
    bool m_created = false;
    bool m_open = false;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_statements;
};
