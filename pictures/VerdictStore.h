#pragma once

#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QByteArrayView>
#include <QString>

#include "pictures/Health.h"
#include "pictures/PictureInfo.h"
#include "pictures/Report.h"

namespace pictures {

// Rows counted by their verdict in the report. The window's verdict store and orvane-check's
// summary count with this one class, so that a summary line and a list's count agree.
struct VerdictCounts
{
    std::array<qint64, kVerdictKinds> rows{};
    qint64 trailing = 0; // of the damaged, those whose damage is bytes after the picture's end

    void add(VerdictKind kind, bool trailingBytes = false);
    void remove(VerdictKind kind, bool trailingBytes = false);
    // Under the row's verdict in the report: a fine picture whose stored size differs under
    // "stored size differs", not among the fine ones.
    void add(const ReportRow &row);
    qint64 operator[](VerdictKind kind) const { return rows[size_t(kind)]; }
};

// The verdicts of a list's pictures by row: what each row's header says until its check has
// ended, the check's verdict afterwards; the counts of the verdicts, and which rows are
// problems. Reads the rows through the functions it is given and keeps no bytes. Used on one
// thread; a copy may be read on another.
class VerdictStore
{
public:
    struct Picture
    {
        QByteArrayView bytes;
        bool isNull = true;
    };
    struct StoredSize
    {
        std::optional<qlonglong> width, height;
    };
    struct Rows
    {
        int count = 0;
        // Row r's picture; its bytes stay valid as long as these functions are kept.
        std::function<Picture(int row)> picture;
        // The width and height the list stores for row r, where it has them.
        std::function<StoredSize(int row)> storedSize;
    };

    // A new list, no verdicts yet.
    void reset(Rows rows);
    int rowCount() const { return int(m_entries.size()); }
    const Rows &rows() const { return m_rows; }

    // What the row's picture is, with the reason when it is not fine: the check's verdict once
    // it has one, else what the header says.
    Info info(int row) const;
    // The row's check has ended.
    bool checked(int row) const;
    // The check's verdict, or one that replaces it (a full decode that found a picture damaged).
    void setVerdict(int row, const Info &info);
    // The state as far as known, the header's until the check has ended.
    State state(int row) const;

    VerdictKind kind(int row) const;
    // Not fine, as far as known: a row whose check has not ended is no problem yet.
    bool isProblem(int row) const;
    // Worst first: damaged, too large or too slow to check, not a picture, stored size
    // differs, empty, NULL, not yet checked, fine.
    int verdictRank(int row) const;
    // The stored width and height disagree with the picture's header: the sentence that says so.
    QString sizeMismatch(int row) const;
    ReportRow reportRow(int row, QStringList keys = {}) const;

    const VerdictCounts &counts() const { return m_counts; }
    qsizetype checkedRows() const { return m_checked; }
    bool allChecked() const { return m_checked == qsizetype(m_entries.size()); }
    // The counts for the list's tool tip; the caller knows whether the list has pictures and
    // how many rows lack a name.
    Health health() const;

private:
    struct Entry
    {
        bool known = false; // the header has been read
        bool final = false; // the check has said its last word
        State state = State::Null;
        Format format = Format::Unknown;
        bool trailing = false; // damaged by bytes after the picture's end
        bool differs = false;  // fine, its stored size not its own
        int width = 0;
        int height = 0;
    };
    struct Problem
    {
        QString text;
        qint64 trailing = 0;
    };
    const Entry &entry(int row) const;
    bool inRange(int row) const { return row >= 0 && row < int(m_entries.size()); }

    Rows m_rows;
    mutable std::vector<Entry> m_entries;
    // Why a picture is not fine, for the rows whose header or check said so.
    mutable std::unordered_map<int, Problem> m_problems;
    VerdictCounts m_counts; // of the rows checked
    qsizetype m_checked = 0;
};

} // namespace pictures
