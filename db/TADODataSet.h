#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>

#include "db/Arena.h"
#include "db/Odbc.h"
#include "db/RowSet.h"

class Cursor;
class TADOConnection;

enum class TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

// A query and its whole result, fetched into memory when the data set opens (a client-side
// cursor), so that its record count is exact and the driver's statement is released at once.
// Each value is kept as the bytes the driver hands over: text in UTF-8, numbers, dates and
// times in the server's own text form, binary data as is.
class TADODataSet : public RowSet
{
public:
    using FetchProgress = std::function<void(qsizetype rowsFetched)>;

    TADODataSet();
    ~TADODataSet() override;
    TADODataSet(const TADODataSet &) = delete;
    TADODataSet &operator=(const TADODataSet &) = delete;

    std::shared_ptr<TADOConnection> connection() const { return m_connection; }
    void setConnection(std::shared_ptr<TADOConnection> connection);

    QString commandText() const { return m_commandText; }
    void setCommandText(const QString &text);

    TCursorType cursorType() const { return m_cursorType; }
    void setCursorType(TCursorType type) { m_cursorType = type; }

    // Called now and then while rows come in; may run on the thread that opens the data set.
    void setFetchProgress(FetchProgress progress) { m_progress = std::move(progress); }

    // Values for the query's ? markers, in order, bound as parameters (never pasted into the
    // text): a QString goes as text, a qlonglong or qulonglong as an integer, a null QVariant
    // as NULL.
    QList<QVariant> parameters() const { return m_parameters; }
    void setParameters(QList<QVariant> values);

    // What the caller already knows of the result (from a cheaper query): its rows and the
    // bytes of its values, for the progress total and to size the storage; -1 when unknown.
    // The driver is never asked, since a streaming driver would then fetch and hold the whole
    // result to count it.
    void setExpectedSize(qsizetype rows, qint64 bytes);
    // The most bytes the caller expects any one value to take (in the column's own character
    // set), -1 when unknown: long columns are then fetched in blocks where that is short.
    void setLongestValue(qint64 bytes);

    bool active() const override { return m_active; }
    void setActive(bool on);
    void open();
    void close();

    qsizetype recordCount() const override { return m_active ? m_rows : 0; }
    // The rows the result is expected to hold (setExpectedSize), or -1.
    qsizetype expectedRecordCount() const { return m_expectedRows; }
    int fieldCount() const override { return int(m_fields.size()); }
    const TField &field(int column) const override { return m_fields[size_t(column)]; }

    bool isNull(qsizetype row, int column) const override
    {
        return m_cellEnds[size_t(row) * m_fields.size() + size_t(column)] & kNullBit;
    }
    // The stored bytes, valid while the data set stays open.
    QByteArrayView raw(qsizetype row, int column) const override;
    // The stored bytes as a byte array; a large value is shared, not copied, and the share
    // keeps the block of storage it lies in (up to 64 MB) alive after the data set closes.
    QByteArray bytes(qsizetype row, int column) const override;
    // The value with its type: qlonglong, qulonglong, double, QString (text and decimals,
    // kept exact), bool, QDate, QTime, QDateTime, QByteArray; a null QVariant for NULL.
    QVariant value(qsizetype row, int column) const;

    // Bytes of values held, and of the storage they take, for figures.
    qint64 payloadBytes() const { return m_payload; }
    qint64 storageBytes() const;

    // Moves the rows of another open data set with the same columns to the end of this one:
    // its blocks of storage change hands, so no value is copied. This data set opens with the
    // other's columns when it is not open yet; the other is left closed.
    void append(TADODataSet &other);

    // One row of one of several data sets: the set's index and the row's.
    struct RowRef
    {
        quint32 part;
        quint32 row;
    };
    // Opens this data set with the rows of `parts` in the order `order` lists them, each with
    // its first `columns` columns (the parts' further columns, which only ordered the rows, are
    // left out): every part's blocks of storage change hands, no value is copied, and the
    // parts are left closed. `order` names each row of each part once.
    void merge(std::vector<std::unique_ptr<TADODataSet>> &parts, const std::vector<RowRef> &order, int columns);

    // Gives a NULL cell a value of `length` bytes, which `write` puts at the place it is given
    // (in pieces, say, straight from the driver): the row moves to a block of storage of its own
    // and the cell is no longer NULL. When `write` throws, the cell stays NULL.
    void fillNull(qsizetype row, int column, qsizetype length, const std::function<void(char *to, qsizetype length)> &write);
    // Keeps only the first `columns` columns of every row.
    void keepColumns(int columns);

private:
    // Values are stored back to back in large arenas, each row's values together in one arena.
    // Per row: where its values begin; per cell: where its value ends, counted from the row's
    // beginning, with kNullBit set for NULL. So a cell costs four bytes besides its value.
    struct RowStart
    {
        quint32 arena;
        quint32 offset;
    };
    static constexpr quint32 kNullBit = 0x80000000u;

    struct Span
    {
        const QByteArray *arena;
        qsizetype begin;
        qsizetype length;
        bool null;
    };
    Span span(qsizetype row, int column) const;

    struct Column;
    bool fetchAll(Cursor &cursor, bool inBlocks);
    void fetchLong(Cursor &cursor, int column, SQLSMALLINT cType);
    char *room(qsizetype bytes, qsizetype pending = 0);
    void endCell(qsizetype length, bool null);
    void beginRow();
    qsizetype nextArenaSize() const;
    void faultAhead();
    void releaseSlack();
    void clear();

    std::shared_ptr<TADOConnection> m_connection;
    QString m_commandText;
    QList<QVariant> m_parameters;
    qint64 m_expectedBytes = -1;
    qint64 m_longestValue = -1;
    TCursorType m_cursorType = TCursorType::ctStatic;
    FetchProgress m_progress;
    bool m_active = false;

    std::vector<TField> m_fields;
    std::vector<RowStart> m_rowStarts;
    std::vector<quint32> m_cellEnds;
    std::vector<QByteArray> m_arenas;
    qsizetype m_arenaUsed = 0; // bytes written into the last arena
    qsizetype m_rowSlack = 0;  // the most a row's values take besides its long ones
    qsizetype m_faultAskedTo = 0; // of the last arena, given to the prefaulter
    QByteArray m_spare;           // the next arena, made ahead of need
    qsizetype m_spareAskedTo = 0;
    std::unique_ptr<arena::Prefaulter> m_prefaulter;
    qsizetype m_rows = 0;
    qsizetype m_expectedRows = -1;
    qint64 m_payload = 0;
};

// A data set over `connection` holding every row `sql` returns with the parameters bound.
std::shared_ptr<TADODataSet> openDataSet(const std::shared_ptr<TADOConnection> &connection, const QString &sql,
                                         const QList<QVariant> &parameters = {});
