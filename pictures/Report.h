#pragma once

#include <optional>

#include <QIODevice>
#include <QString>
#include <QStringList>

#include "pictures/PictureInfo.h"

// The picture report of a list: one record per row with its key columns, the check's verdict
// and the picture's own facts, as CSV for a spreadsheet or as tab-separated text for the
// clipboard. No widgets: a headless checker writes the same report.
namespace pictures {

// The columns a list's report has beside the verdict.
struct ReportLayout
{
    QStringList keyNames;    // the list's key columns, by name ("hn", "image_name")
    bool storedSize = false; // the list stores a width and a height
};

struct ReportRow
{
    QStringList keys; // the key columns' values, in keyNames' order; NULL as empty
    Info info;        // the verdict, or what the header says while not checked
    bool checked = true;
    // The stored width and height, when the list has them and they are not NULL.
    std::optional<qlonglong> storedWidth, storedHeight;
    // Set when the stored width and height differ from the picture's own: the sentence that says so.
    QString sizeProblem;
};

// The report's verdicts, in the order its summaries tell them; a row not checked yet comes last
// and is counted apart.
enum class VerdictKind : quint8 { Fine, Null, Empty, NotPicture, Damaged, TooLarge, TooSlow, NotChecked, SizeDiffers, NotCheckedYet };
inline constexpr int kVerdictKinds = 10;

// A row's verdict from its state, whether its check has ended and whether its stored size
// differs from the picture's own (which matters only for a fine picture).
VerdictKind verdictKind(State state, bool checked, bool sizeDiffers);
VerdictKind verdictKind(const ReportRow &row);

// "fine", "NULL", "empty", "not a picture", "damaged", "too large to check", "too slow to check",
// "format not checked" (SVG), "stored size differs", "not checked yet".
QString verdictName(VerdictKind kind);
QString verdictName(const ReportRow &row);
// Why the verdict is not "fine"; empty for a fine picture.
QString verdictReason(const ReportRow &row);

// The header: the key columns, then "verdict", "reason", "format", "width", "height",
// "stored width" and "stored height" (when the list has them) and "bytes".
QStringList reportHeader(const ReportLayout &layout);
QStringList reportFields(const ReportLayout &layout, const ReportRow &row);

// "The stored width × height, 640 × 480, differ from the picture's own 100 × 300": the reason a
// fine picture is counted apart, in the report and the tool tips alike.
QString sizeMismatchText(qlonglong storedWidth, qlonglong storedHeight, int width, int height);

// A picture's size from its header and a width and a height the list stores that are not that
// size; false where either is unknown.
bool sizesDisagree(int width, int height, std::optional<qlonglong> storedWidth, std::optional<qlonglong> storedHeight);
// A fine picture whose sizes disagree: the one rule by which a stored size differs, in the window
// and in orvane-check alike.
bool sizeDiffers(const Info &info, std::optional<qlonglong> storedWidth, std::optional<qlonglong> storedHeight);

// A report row with its stored size compared with the picture's own.
ReportRow reportRowOf(QStringList keys, Info info, bool checked, std::optional<qlonglong> storedWidth,
                      std::optional<qlonglong> storedHeight);

// RFC 4180: a field with a comma, a double quote, a carriage return or a line feed is quoted,
// its double quotes doubled.
QString csvField(const QString &field);
// A value as a spreadsheet must take it, as text: one that begins with "=", "+", "-", "@", a tab
// or a carriage return would be read as a formula (a =HYPERLINK() can send a cell's value
// anywhere), so it gets a leading apostrophe, the rest kept as it is; a plain number such as
// -12 stays a number. A NUL, which no text cell can hold, becomes U+FFFD.
QString spreadsheetText(const QString &field);
// One record per line with the fields split by tabs; tabs and line breaks inside a field
// become spaces, since plain tab-separated text has no quoting.
QString tabSeparatedLine(const QStringList &fields);

// Writes CSV to a device: UTF-8 with a byte order mark first (the sign by which spreadsheets,
// LibreOffice Calc among them, know the text is UTF-8), records ended by CR LF, every field as
// spreadsheetText() makes it.
class CsvWriter
{
public:
    explicit CsvWriter(QIODevice *device);
    bool writeRecord(const QStringList &fields);
    // False once a write failed; error() then says why.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    QIODevice *m_device;
    QString m_error;
};

} // namespace pictures
