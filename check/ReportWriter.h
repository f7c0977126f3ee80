#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "pictures/Report.h"
#include "pictures/ReportFile.h"

namespace pictures {
class XlsxWriter;
}

// One row of the report: the window's report row, and the list it belongs to.
struct ReportRow
{
    QString list; // "patient" or "person"
    pictures::ReportRow row;
    // With a history: "new", "changed", "unchanged" or "vanished", and the verdict's change
    // since the last run ("fine → damaged"), which leads the reason.
    QString history;
    QString verdictChange;
};

// The window's picture report (pictures/Report.h: UTF-8 with a byte order mark, RFC 4180, CR LF)
// for both lists in one file: a first column "list" says which, and the key columns are the
// same for both, "key" (hn, or the person table's first column) and "image_name".
//
// A report file is written beside its target and put in its place only whole (ReportFile): a run
// that never begins its report, or whose report cannot be written to its end, leaves the old file
// as it was.
class ReportWriter
{
public:
    enum class Target { File, Workbook, StandardOutput, None };
    // To the file, or to standard output when the path is empty; a path ending in ".xlsx" is
    // written as an Excel workbook with the same records.
    explicit ReportWriter(const QString &path);
    // Nowhere: a run that wants only its summary.
    explicit ReportWriter(Target target);
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // Makes the temporary file, so that a report that cannot be written is known before the
    // check; false with error() saying why.
    bool open();
    // With a history the report ends each record with a field "history".
    void setHistoryColumn(bool on) { m_historyColumn = on; }
    void writeHeader();
    void write(const ReportRow &row);
    // The last record of a report that does not hold every row: list "partial" and the reason.
    void writePartial(const QString &reason);
    // Puts a begun report in its place; one never begun is dropped, the old file left. False
    // when anything could not be written (a full disk, a closed pipe).
    bool finish();
    bool ok() const;
    // Why not ok(): the system's reason.
    QString error() const;
    // "the report \"/var/lib/x.csv\"", "standard output".
    QString where() const;
    bool begun() const { return m_begun; }
    // The temporary file the report is written to until it is whole; empty for none.
    QString temporaryPath() const;

    static const pictures::ReportLayout &layout();
    static QStringList header();
    QStringList fields(const ReportRow &row) const;

private:
    Target m_target;
    QString m_path;
    std::unique_ptr<pictures::ReportFile> m_file;
    std::unique_ptr<pictures::XlsxWriter> m_book;
    std::unique_ptr<pictures::CsvWriter> m_csv;
    bool m_begun = false;
    bool m_finished = false;
    bool m_ok = true;
    QString m_error;
    bool m_historyColumn = false;
};
