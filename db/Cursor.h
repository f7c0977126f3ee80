#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include "db/Odbc.h"
#include "db/RowSet.h"

class TADOConnection;

// One statement on a connection, read forward only: prepare or run a query, bind the values of
// its ? markers, fetch its rows one at a time or in blocks, and read long values in parts. The
// window's data sets and orvane-check both read through it; what they keep of the rows is
// their own affair. The statement is freed with the cursor.
class Cursor
{
public:
    // Opens the connection when it is not open yet. The connection must outlive the cursor.
    explicit Cursor(TADOConnection &connection);
    ~Cursor();
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    TADOConnection &connection() const { return m_connection; }

    // Values for the ? markers, in order, bound as parameters (never pasted into the text): a
    // QString goes as text, a QByteArray as binary, a qlonglong or qulonglong (or an int) as an
    // integer, a null QVariant as NULL. They stay bound until the next call.
    void bind(const QList<QVariant> &values);

    // Runs `sql` at once.
    void execute(const QString &sql);
    // Prepares `sql`, then runs it with the values bound when it runs.
    void prepare(const QString &sql);
    void execute();

    // The result's columns: names, SQL types, sizes, whether nullable or unsigned.
    std::vector<TField> describe();
    // A numeric attribute of a column (SQL_DESC_OCTET_LENGTH, SQL_DESC_DISPLAY_SIZE ...).
    SQLLEN attribute(int column, SQLUSMALLINT field);

    // Binds a column (0-based) to `width` bytes a row of `buffer`, with one indicator a row.
    void bindColumn(int column, SQLSMALLINT cType, void *buffer, SQLLEN width, SQLLEN *indicators);
    // Fetches `rows` rows at a time from now on: the driver tells how many came in `fetched`
    // and each one's state in `status`.
    void fetchInBlocks(SQLULEN rows, SQLULEN *fetched, SQLUSMALLINT *status);
    // The next row, or block of rows; false after the last.
    bool fetch();
    // The rows still to come are dropped and the columns unbound; the statement may run again.
    void close();

    // The current row's value of a column as an integer; nothing for NULL.
    std::optional<qint64> integer(int column, bool isUnsigned = false);

    // Where a long value's bytes go while it is read in parts: called with the bytes read so far
    // (`got`) and the least and most room wanted past them, it returns the buffer, whose first
    // `got` bytes must be those read so far (it may have moved them), and the room it gives
    // there, at least `least`.
    struct Place
    {
        virtual ~Place() = default;
        virtual std::pair<char *, qsizetype> at(qsizetype got, qsizetype least, qsizetype most) = 0;
    };
    // Reads the current row's value of a column in parts of at most `firstPart` bytes first,
    // then of the rest at once where the driver tells the whole length: its length, or nothing
    // for NULL. Text comes with the driver's terminator, which the room must allow for.
    std::optional<qsizetype> readLong(int column, SQLSMALLINT cType, qsizetype firstPart, Place &place);
    // The value as a block of its exact length (an arena block for a large one); nothing for
    // NULL. `scratch` takes the first part, so that a short value costs one copy.
    std::optional<QByteArray> bytes(int column, SQLSMALLINT cType, QByteArray &scratch);

    // Throws EDatabaseError with the statement's diagnostics.
    [[noreturn]] void fail(const char *what) const;

private:
    TADOConnection &m_connection;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    bool m_bound = false;
    bool m_blocks = false;
    std::vector<QByteArray> m_parameterBuffers;
    std::vector<SQLLEN> m_parameterIndicators;
};
