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

// "fine", "NULL", "empty", "not a picture", "damaged", "too large to check", "too slow to check",
// "stored size differs", "not checked yet".
QString verdictName(const ReportRow &row);
// Why the verdict is not "fine"; empty for a fine picture.
QString verdictReason(const ReportRow &row);

// How many rows of a list got each verdict, as orvane-check sums a list up: a fine picture
// whose stored size differs is counted under "stored size differs" and not among the fine ones.
struct VerdictCounts
{
    qint64 rows = 0, fine = 0, noPicture = 0, empty = 0, notPicture = 0, damaged = 0, tooLarge = 0, tooSlow = 0,
           sizeDiffers = 0;

    void add(const ReportRow &row);
    qint64 problems() const { return rows - fine; }
    // "12 rows: 7 fine, 1 no picture, 1 empty, 1 not a picture, 1 damaged, 0 too large to check,
    // 0 too slow to check, 1 stored size differs"
    QString text() const;
};

// The header: the key columns, then "verdict", "reason", "format", "width", "height",
// "stored width" and "stored height" (when the list has them) and "bytes".
QStringList reportHeader(const ReportLayout &layout);
QStringList reportFields(const ReportLayout &layout, const ReportRow &row);

// "The stored width × height, 640 × 480, differ from the picture's own 100 × 300": the reason a
// fine picture is counted apart, in the report and the tool tips alike.
QString sizeMismatchText(qlonglong storedWidth, qlonglong storedHeight, int width, int height);

// RFC 4180: a field with a comma, a double quote, a carriage return or a line feed is quoted,
// its double quotes doubled.
QString csvField(const QString &field);
// One record per line with the fields split by tabs; tabs and line breaks inside a field
// become spaces, since plain tab-separated text has no quoting.
QString tabSeparatedLine(const QStringList &fields);

// Writes CSV to a device: UTF-8 with a byte order mark first (the sign by which spreadsheets,
// LibreOffice Calc among them, know the text is UTF-8), records ended by CR LF.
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
