#include "check/ReportWriter.h"

#include "pictures/XlsxReport.h"

ReportWriter::ReportWriter(std::FILE *out, pictures::XlsxWriter *book)
    : m_out(out)
    , m_book(book)
{
}

ReportWriter::~ReportWriter()
{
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
    if (m_book)
        return m_ok && m_book->ok();
    return m_ok && (!m_csv || m_csv->ok());
}

void ReportWriter::writeHeader()
{
    m_started = true;
    if (m_book) {
        m_book->writeRecord(header());
        return;
    }
    // Only now: a check that cannot even connect writes no report at all.
    m_ok = m_device.open(m_out, QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!m_ok)
        return;
    m_csv = std::make_unique<pictures::CsvWriter>(&m_device);
    m_csv->writeRecord(header());
}

void ReportWriter::write(const ReportRow &row)
{
    if (m_book && m_started && ok())
        m_book->writeRecord(QStringList{row.list} + pictures::reportFields(layout(), row.row));
    if (m_csv && ok())
        m_csv->writeRecord(QStringList{row.list} + pictures::reportFields(layout(), row.row));
}

void ReportWriter::writePartial(const QString &reason)
{
    QStringList fields(header().size());
    fields[0] = QStringLiteral("partial");
    fields[header().indexOf(QStringLiteral("reason"))] = reason;
    if (m_book && m_started && ok())
        m_book->writeRecord(fields);
    if (m_csv && ok())
        m_csv->writeRecord(fields);
}

bool ReportWriter::finish()
{
    if (m_finished)
        return m_ok;
    m_finished = true;
    m_ok = ok();
    if (m_book) {
        // Never started, the workbook is dropped: a check that could not connect leaves none.
        if (m_started)
            m_ok = m_book->finish() && m_ok;
        return m_ok;
    }
    if (m_device.isOpen())
        m_device.close();
    if (std::fflush(m_out) != 0 || std::ferror(m_out))
        m_ok = false;
    if (m_out != stdout && std::fclose(m_out) != 0)
        m_ok = false;
    return m_ok;
}
