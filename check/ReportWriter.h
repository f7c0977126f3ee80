#pragma once

#include <cstdio>
#include <memory>

#include <QFile>
#include <QString>
#include <QStringList>

#include "pictures/Report.h"

namespace pictures {
class XlsxWriter;
}

// One row of the report: the window's report row, and the list it belongs to.
struct ReportRow
{
    QString list; // "patient" or "person"
    pictures::ReportRow row;
};

// The window's picture report (pictures/Report.h: UTF-8 with a byte order mark, RFC 4180, CR LF)
// for both lists in one file: a first column "list" says which, and the key columns are the
// same for both, "key" (hn, or the person table's first column) and "image_name".
class ReportWriter
{
public:
    // Writes to the stream; closes it at the end unless it is standard output. With a
    // workbook, the same records go into it instead, and the stream is not used.
    explicit ReportWriter(std::FILE *out, pictures::XlsxWriter *book = nullptr);
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    void writeHeader();
    void write(const ReportRow &row);
    // The last record of a report that does not hold every row: list "partial" and the reason.
    void writePartial(const QString &reason);
    // False when anything could not be written (a full disk, a closed pipe).
    bool finish();
    bool ok() const;

    static const pictures::ReportLayout &layout();
    static QStringList header();

private:
    std::FILE *m_out;
    pictures::XlsxWriter *m_book;
    bool m_started = false;
    QFile m_device;
    std::unique_ptr<pictures::CsvWriter> m_csv;
    bool m_finished = false;
    bool m_ok = true;
};
