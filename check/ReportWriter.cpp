/*
 * Sends report records either as CSV text through a ReportFile, to a path or to standard output,
 * or to an XlsxWriter workbook. open() creates the writer, writeHeader() opens it if need be and
 * sets m_begun, and write() and writePartial() add records only after that and while ok() holds.
 * finish() then commits or drops the output once. With Target::None no writer is made, so the
 * record calls do nothing.
 */
#include "check/ReportWriter.h"

#include <unistd.h>

#include "pictures/XlsxReport.h"

ReportWriter::ReportWriter(const QString &path)
    : m_target(path.isEmpty()                      ? Target::StandardOutput
               : pictures::isWorkbookPath(path) ? Target::Workbook
                                                : Target::File)
    , m_path(path)
{
}

ReportWriter::ReportWriter(Target target)
    : m_target(target)
{
}

ReportWriter::~ReportWriter()
{
    // Commits a begun report whose owner never called finish(), though the result is then lost;
    // after an earlier finish() this does nothing.
    finish();
}

const pictures::ReportLayout &ReportWriter::layout()
{
    static const pictures::ReportLayout both{{QStringLiteral("key"), QStringLiteral("image_name")}, true};
    return both;
}

QStringList ReportWriter::header()
{
    return QStringList{QStringLiteral("list")} + pictures::reportHeader(layout());
}

bool ReportWriter::ok() const
{
    // The writers hold their own failure state, so a failed record shows here before finish()
    // copies it into m_ok.
    return m_ok && (!m_csv || m_csv->ok()) && (!m_book || m_book->ok());
}

QString ReportWriter::error() const
{
    if (!m_error.isEmpty())
        return m_error;
    if (m_csv && !m_csv->ok())
        return m_csv->error();
    if (m_book && !m_book->ok())
        return m_book->error();
    return {};
}

QString ReportWriter::where() const
{
    return m_target == Target::StandardOutput ? QStringLiteral("standard output") : QStringLiteral("the report \"%1\"").arg(m_path);
}

QString ReportWriter::temporaryPath() const
{
    if (m_book)
        return m_book->temporaryPath();
    // Equal paths mean that no separate temporary file is in use.
    return m_file && m_file->writingPath() != m_file->path() ? m_file->writingPath() : QString();
}

bool ReportWriter::open()
{
    if (m_target == Target::None || m_file || m_book)
        return true;
    if (m_target == Target::Workbook) {
        m_book = std::make_unique<pictures::XlsxWriter>(m_path);
        if (m_book->ok())
            return true;
        m_ok = false;
        // Copied before the reset, after which error() has no workbook left to ask.
        m_error = m_book->error();
        m_book.reset();
        return false;
    }
    bool opened = false;
    if (m_target == Target::StandardOutput) {
        m_file = std::make_unique<pictures::ReportFile>();
        opened = m_file->openStream(STDOUT_FILENO);
    } else {
        m_file = std::make_unique<pictures::ReportFile>(m_path);
        opened = m_file->open();
    }
    if (!opened) {
        m_ok = false;
        m_error = m_file->errorString();
        m_file.reset();
    }
    return opened;
}

void ReportWriter::writeHeader()
{
    // If opening fails, m_begun stays false and later records are dropped.
    if (m_target == Target::None || m_begun || (!m_file && !m_book && !open()))
        return;
    m_begun = true;
    const QStringList names = m_historyColumn ? header() << QStringLiteral("history") : header();
    if (m_book) {
        m_book->writeRecord(names);
        return;
    }
    // The CSV writer holds a bare pointer to m_file, so it must be destroyed first.
    m_csv = std::make_unique<pictures::CsvWriter>(m_file.get());
    m_csv->writeRecord(names);
}

QStringList ReportWriter::fields(const ReportRow &row) const
{
    QStringList f = QStringList{row.list} + pictures::reportFields(layout(), row.row);
    if (!row.verdictChange.isEmpty()) {
        // The position comes from header(), so the fields must keep its order. A change "fine →
        // damaged" with the reason "cut" gives "fine → damaged: cut"; with no reason the change
        // stands alone.
        QString &reason = f[header().indexOf(QStringLiteral("reason"))];
        reason = reason.isEmpty() ? row.verdictChange : row.verdictChange + QStringLiteral(": ") + reason;
    }
    if (m_historyColumn)
        f << row.history;
    return f;
}

void ReportWriter::write(const ReportRow &row)
{
    if (!m_begun || !ok())
        return;
    if (m_book)
        m_book->writeRecord(fields(row));
    else if (m_csv)
        m_csv->writeRecord(fields(row));
}

void ReportWriter::writePartial(const QString &reason)
{
    // As many fields as the written header has, all empty but the two set below.
    QStringList fields(header().size() + (m_historyColumn ? 1 : 0));
    fields[0] = QStringLiteral("partial");
    fields[header().indexOf(QStringLiteral("reason"))] = reason;
    if (!m_begun || !ok())
        return;
    if (m_book)
        m_book->writeRecord(fields);
    else if (m_csv)
        m_csv->writeRecord(fields);
}

bool ReportWriter::finish()
{
    if (m_finished)
        return m_ok;
    // Set before any work, so that a second call, such as the destructor's, only returns the
    // stored result.
    m_finished = true;
    if (m_csv && !m_csv->ok()) {
        m_ok = false;
        m_error = m_csv->error();
    }
    if (m_book) {
        if (!m_book->ok()) {
            m_ok = false;
            m_error = m_book->error();
        }
        // A workbook never begun, or cut short, is dropped with its temporary file.
        if (m_begun && m_ok && !m_book->finish()) {
            m_ok = false;
            m_error = m_book->error();
        }
        m_book.reset();
        return m_ok;
    }
    if (!m_file)
        return m_ok;
    if (!m_begun || !m_ok) {
        m_file->cancel();
    } else if (!m_file->commit()) {
        m_ok = false;
        m_error = m_file->errorString();
    }
    m_csv.reset();
    m_file.reset();
    return m_ok;
}
