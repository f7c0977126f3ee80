#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include <QFuture>
#include <QList>
#include <QVariant>

#include "db/RowSet.h"

class TADOConnection;

// One row of a list as the check needs it: the key, the picture and what the report shows.
struct SourceRow
{
    QString key;
    bool keyNull = false;
    QString imageName;
    bool hasImageName = false;
    QByteArray picture;
    bool pictureNull = true;
    // A picture larger than the largest one read whole: only its length was read.
    bool pictureTooLarge = false;
    qint64 pictureBytes = 0;
    std::optional<qlonglong> storedWidth, storedHeight;
    QByteArray digest; // the server's SHA-1 of the picture, in hex, when asked for
};

// orvane-check's source of a list's rows: the list read range by range and handed over row by
// row, so that what the driver holds at once stays bounded whatever the table's size. A key
// query gives each key's row count and bytes; consecutive keys make a range of about
// `rangeBytes`; each range is then read with the list's own query and a condition that picks
// its rows, every value a bound parameter. Where an index begins with the key, the condition
// is a range of the key. Where none does, a range of the key would cost the server a pass over
// the whole table for each range: the key query then also lists each row's primary key (or
// unique key), and a range picks its rows by those, so that every range still holds whole keys
// in the list's order.
// --part K/N takes the rows whose key hashes (CRC32, on the server) to K-1 modulo N, so that
// the parts hold every row exactly once, on any server holding the same rows. The key query
// runs on a connection of its own, ahead of the reading: both cost the server a pass over the
// pictures, and this way the two passes overlap.
class RowStream
{
public:
    struct Limits
    {
        qint64 rangeBytes = 32LL * 1024 * 1024;
        qint64 largestPicture = 64LL * 1024 * 1024; // larger ones are reported by their length
        int part = 1;
        int parts = 1;
    };

    RowStream(std::shared_ptr<TADOConnection> connection, std::shared_ptr<TADOConnection> keyConnection, QString query,
              bool patientList, Limits limits);
    // Waits for the key query to end.
    ~RowStream();

    // The list's columns, from the query itself; throws EDatabaseError when it cannot run.
    void describe();
    bool hasPictureColumn() const { return m_picture >= 0; }
    QString keyName() const;

    // Starts reading the keys and making the ranges, on a job of its own.
    void startPlanning();
    struct Plan
    {
        qint64 rows = 0, bytes = 0; // so far
        int ranges = 0;
        bool done = false;
    };
    Plan plan() const;

    // Waits until range `index` is planned; false when there is none (the key query ended
    // before it) or `stop` is set (wake() tells of that). Rethrows the key query's failure.
    bool waitForRange(int index, const std::atomic<bool> &stop);
    // Wakes waitForRange, from any thread, after its `stop` was set.
    void wake();
    // The rows of one range, each handed to onRow in key order (a range's pictures too large
    // to read come after the others).
    // With `digests`, each row comes with the server's digest of its picture, as from list().
    void read(int range, const std::atomic<bool> &stop, const std::function<void(SourceRow &&)> &onRow,
              bool digests = false);
    // The rows of one range without their pictures: each one's length and the server's digest
    // of it (SHA-1, which every MySQL and MariaDB has, and which they compute faster than MD5),
    // so that the picture itself stays on the server.
    void list(int range, const std::atomic<bool> &stop, const std::function<void(SourceRow &&)> &onRow);
    // The rows of one range whose pictures can be read whole (at least a byte, at most the
    // largest picture), with their digests; with `digests`, only the rows whose picture has one
    // of them.
    void fetch(int range, const std::vector<QByteArray> *digests, const std::atomic<bool> &stop,
               const std::function<void(SourceRow &&)> &onRow);

private:
    struct Range
    {
        bool nullKey = false; // the rows whose key is NULL
        bool hasLower = false;
        QVariant lower; // exclusive
        QVariant upper; // inclusive; null: no upper bound
        QList<QVariant> rowKeys; // with a row key: the range's rows by it
        qint64 rows = 0;
        qint64 bytes = 0;
        bool hasTooLarge = false;
    };

    void planAll();
    void planByRowKeys(const QString &rowBytes, const QString &length);
    void addRange(const Range &range);
    QString column(int index) const;
    QString partCondition(QList<QVariant> &params) const;
    enum class Picture { Whole, LengthOnly, WholeWithDigest, LengthWithDigest };
    Range rangeAt(int index) const;
    QStringList conditions(const Range &range, QList<QVariant> &params) const;
    QString selectList(Picture picture) const;
    // The rows of the list that meet every condition of `where`, in the key's order.
    void readRows(const QStringList &where, const QList<QVariant> &params, Picture picture, const std::atomic<bool> &stop,
                  const std::function<void(SourceRow &&)> &onRow);
    void useRowKey();

    std::shared_ptr<TADOConnection> m_connection;
    std::shared_ptr<TADOConnection> m_keyConnection;
    QString m_query;
    bool m_patient;
    Limits m_limits;

    std::vector<TField> m_fields;
    int m_key = -1;
    int m_picture = -1;
    int m_name = -1;
    int m_width = -1;
    int m_height = -1;
    int m_rowKey = -1; // the list's column that names a row, where the key has no index

    mutable std::mutex m_planMutex; // guards the plan
    std::condition_variable m_planChanged;
    std::vector<Range> m_ranges;
    int m_released = 0; // ranges before it were read and let go of their rows' keys
    Plan m_plan;
    bool m_planning = false;
    QFuture<void> m_planJob;
    std::exception_ptr m_planError;
    std::atomic<bool> m_quit{false};
};
