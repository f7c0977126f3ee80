#pragma once

#include <cstdio>
#include <memory>

#include <QFile>
#include <QString>
#include <QStringList>

#include "pictures/Report.h"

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
class ReportWriter
{
public:
    // Writes to the stream; closes it at the end unless it is standard output.
    explicit ReportWriter(std::FILE *out);
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    // With a history the report ends each record with a field "history".
    void setHistoryColumn(bool on) { m_historyColumn = on; }
    void writeHeader();
    void write(const ReportRow &row);
    // The last record of a report that does not hold every row: list "partial" and the reason.
    void writePartial(const QString &reason);
    // False when anything could not be written (a full disk, a closed pipe).
    bool finish();
    bool ok() const;

    static const pictures::ReportLayout &layout();
    static QStringList header();
    QStringList fields(const ReportRow &row) const;

private:
    std::FILE *m_out;
    QFile m_device;
    std::unique_ptr<pictures::CsvWriter> m_csv;
    bool m_finished = false;
    bool m_ok = true;
    bool m_historyColumn = false;
};
