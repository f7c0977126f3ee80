#include "check/ReportWriter.h"

QString verdictName(const ReportRow &row)
{
    using pictures::State;
    if (row.sizeDiffers)
        return QStringLiteral("Stored size differs");
    switch (row.verdict.state) {
    case State::Fine:
        return QStringLiteral("Fine");
    case State::Null:
        return QStringLiteral("No picture");
    case State::Empty:
        return QStringLiteral("Empty picture");
    case State::NotPicture:
        return QStringLiteral("Not a picture");
    case State::Damaged:
        return QStringLiteral("Damaged picture");
    case State::TooLarge:
        return QStringLiteral("Too large to check");
    case State::TooSlow:
        return QStringLiteral("Too slow to check");
    }
    return {};
}

ReportWriter::ReportWriter(std::FILE *out, bool byteOrderMark)
    : m_out(out)
{
    if (byteOrderMark)
        m_ok = std::fputs("\xEF\xBB\xBF", m_out) >= 0;
}

ReportWriter::~ReportWriter()
{
    finish();
}

QStringList ReportWriter::header()
{
    return {QStringLiteral("list"),          QStringLiteral("key"),          QStringLiteral("image_name"),
            QStringLiteral("verdict"),       QStringLiteral("reason"),       QStringLiteral("format"),
            QStringLiteral("width"),         QStringLiteral("height"),       QStringLiteral("stored_width"),
            QStringLiteral("stored_height"), QStringLiteral("bytes")};
}

QString ReportWriter::field(const QString &value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\n'))
        && !value.contains(QLatin1Char('\r')))
        return value;
    QString q = value;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

void ReportWriter::record(const QStringList &fields)
{
    if (!m_out)
        return;
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &f : fields)
        quoted << field(f);
    const QByteArray line = (quoted.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
    if (std::fwrite(line.constData(), 1, size_t(line.size()), m_out) != size_t(line.size()))
        m_ok = false;
}

void ReportWriter::writeHeader()
{
    record(header());
}

void ReportWriter::write(const ReportRow &row)
{
    const pictures::Info &info = row.verdict;
    const bool measured = info.width > 0 && info.height > 0;
    QString reason = info.state == pictures::State::Fine ? QString() : info.problem;
    if (row.sizeDiffers)
        reason = QStringLiteral("The stored width × height, %1 × %2, differ from the picture's own %3 × %4")
                     .arg(*row.storedWidth)
                     .arg(*row.storedHeight)
                     .arg(info.width)
                     .arg(info.height);
    auto optional = [](const std::optional<qlonglong> &v) { return v ? QString::number(*v) : QString(); };
    const bool hasBytes = info.state != pictures::State::Null;
    record({row.list, row.key, row.imageName, verdictName(row), reason, pictures::formatName(info.format),
            measured ? QString::number(info.width) : QString(), measured ? QString::number(info.height) : QString(),
            optional(row.storedWidth), optional(row.storedHeight), hasBytes ? QString::number(info.bytes) : QString()});
}

void ReportWriter::writePartial(const QString &reason)
{
    QStringList fields(header().size());
    fields[0] = QStringLiteral("partial");
    fields[4] = reason;
    record(fields);
}

bool ReportWriter::finish()
{
    if (!m_out)
        return m_ok;
    if (std::fflush(m_out) != 0 || std::ferror(m_out))
        m_ok = false;
    if (m_out != stdout && std::fclose(m_out) != 0)
        m_ok = false;
    m_out = nullptr;
    return m_ok;
}
