#pragma once

#include <cstdio>
#include <optional>

#include <QString>
#include <QStringList>

#include "pictures/PictureInfo.h"

// One row of the report.
struct ReportRow
{
    QString list; // "patient" or "person"
    QString key;
    QString imageName;
    pictures::Info verdict; // pictures::check()'s
    std::optional<qlonglong> storedWidth, storedHeight;
    bool sizeDiffers = false;
};

// "Fine", "No picture", "Empty picture", "Not a picture", "Damaged picture", "Too large to
// check", "Too slow to check"; "Stored size differs" for a fine picture stored with another size.
QString verdictName(const ReportRow &row);

// The picture report as CSV: UTF-8, RFC 4180 (fields quoted where they hold a comma, a quote
// or a line break, quotes doubled, CRLF after each record), a header record first. A file
// starts with a byte order mark so that spreadsheets read it as UTF-8; standard output does not.
class ReportWriter
{
public:
    // Takes the stream; closes it at the end unless it is standard output.
    explicit ReportWriter(std::FILE *out, bool byteOrderMark);
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    void writeHeader();
    void write(const ReportRow &row);
    // The last record of a report that does not hold every row: list "partial" and the reason.
    void writePartial(const QString &reason);
    // False when anything could not be written (a full disk, a closed pipe).
    bool finish();
    bool ok() const { return m_ok; }

    static QStringList header();
    static QString field(const QString &value);

private:
    void record(const QStringList &fields);

    std::FILE *m_out;
    bool m_ok = true;
};
