#include "check/ReportWriter.h"

ReportWriter::ReportWriter(std::FILE *out)
    : m_out(out)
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
    return m_ok && (!m_csv || m_csv->ok());
}

void ReportWriter::writeHeader()
{
    // Only now: a check that cannot even connect writes no report at all.
    m_ok = m_device.open(m_out, QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!m_ok)
        return;
    m_csv = std::make_unique<pictures::CsvWriter>(&m_device);
    m_csv->writeRecord(m_historyColumn ? header() << QStringLiteral("history") : header());
}

QStringList ReportWriter::fields(const ReportRow &row) const
{
    QStringList f = QStringList{row.list} + pictures::reportFields(layout(), row.row);
    if (!row.verdictChange.isEmpty()) {
        QString &reason = f[header().indexOf(QStringLiteral("reason"))];
        reason = reason.isEmpty() ? row.verdictChange : row.verdictChange + QStringLiteral(": ") + reason;
    }
    if (m_historyColumn)
        f << row.history;
    return f;
}

void ReportWriter::write(const ReportRow &row)
{
    if (m_csv && ok())
        m_csv->writeRecord(fields(row));
}

void ReportWriter::writePartial(const QString &reason)
{
    QStringList fields(header().size() + (m_historyColumn ? 1 : 0));
    fields[0] = QStringLiteral("partial");
    fields[header().indexOf(QStringLiteral("reason"))] = reason;
    if (m_csv && ok())
        m_csv->writeRecord(fields);
}

bool ReportWriter::finish()
{
    if (m_finished)
        return m_ok;
    m_finished = true;
    m_ok = ok();
    if (m_device.isOpen())
        m_device.close();
    if (std::fflush(m_out) != 0 || std::ferror(m_out))
        m_ok = false;
    if (m_out != stdout && std::fclose(m_out) != 0)
        m_ok = false;
    return m_ok;
}
