/*
 * Turns picture check results into report records and writes them as CSV or tab-separated text.
 * reportRowOf() builds a row and compares its sizes, verdictKind() reduces it to one verdict, and
 * reportFields() lays it out in the column order that reportHeader() sets. CsvWriter sends each
 * field through spreadsheetText() and then csvField(), and writes nothing more after its first
 * failure.
 */
#include "pictures/Report.h"

#include <QRegularExpression>

namespace pictures {

namespace {

// The result must not be empty: CsvWriter takes an empty m_error as success, so a device that
// fails without giving a reason still needs a text here.
QString writeError(const QIODevice *device)
{
    const QString e = device->errorString();
    return e.isEmpty() || e == QLatin1String("Unknown error") ? QStringLiteral("the data could not be written") : e;
}

QString number(qlonglong n)
{
    return QString::number(n);
}

bool hasPicture(const Info &info)
{
    return info.state != State::Null && info.state != State::Empty;
}

} // namespace

// The state decides first: a damaged row is Damaged even with checked false. Only State::Fine
// reaches the two flags, and there an unchecked row is NotCheckedYet even if its sizes differ.
VerdictKind verdictKind(State state, bool checked, bool sizeDiffers)
{
    // There is no default label, so a compiler can warn when a new State has no case here.
    switch (state) {
    case State::Null:
        return VerdictKind::Null;
    case State::Empty:
        return VerdictKind::Empty;
    case State::NotPicture:
        return VerdictKind::NotPicture;
    case State::Damaged:
        return VerdictKind::Damaged;
    case State::TooLarge:
        return VerdictKind::TooLarge;
    case State::TooSlow:
        return VerdictKind::TooSlow;
    case State::Unverified:
        return VerdictKind::NotChecked;
    case State::Fine:
        break;
    }
    if (!checked)
        return VerdictKind::NotCheckedYet;
    return sizeDiffers ? VerdictKind::SizeDiffers : VerdictKind::Fine;
}

VerdictKind verdictKind(const ReportRow &row)
{
    return verdictKind(row.info.state, row.checked, !row.sizeProblem.isEmpty());
}

QString verdictName(VerdictKind kind)
{
    switch (kind) {
    case VerdictKind::Fine:
        break;
    case VerdictKind::Null:
        return QStringLiteral("NULL");
    case VerdictKind::Empty:
        return QStringLiteral("empty");
    case VerdictKind::NotPicture:
        return QStringLiteral("not a picture");
    case VerdictKind::Damaged:
        return QStringLiteral("damaged");
    case VerdictKind::TooLarge:
        return QStringLiteral("too large to check");
    case VerdictKind::TooSlow:
        return QStringLiteral("too slow to check");
    case VerdictKind::NotChecked:
        return QStringLiteral("format not checked");
    case VerdictKind::SizeDiffers:
        return QStringLiteral("stored size differs");
    case VerdictKind::NotCheckedYet:
        return QStringLiteral("not checked yet");
    }
    return QStringLiteral("fine");
}

QString verdictName(const ReportRow &row)
{
    return verdictName(verdictKind(row));
}

// For a fine state the reason can only be the size sentence, and it is held back until the row is
// checked, to agree with the verdict "not checked yet". Other states take their reason from
// detailText().
QString verdictReason(const ReportRow &row)
{
    if (row.info.state == State::Fine)
        return row.checked ? row.sizeProblem : QString();
    return detailText(row.info);
}

QStringList reportHeader(const ReportLayout &layout)
{
    QStringList h = layout.keyNames;
    h << QStringLiteral("verdict") << QStringLiteral("reason") << QStringLiteral("format") << QStringLiteral("width")
      << QStringLiteral("height");
    if (layout.storedSize)
        h << QStringLiteral("stored width") << QStringLiteral("stored height");
    h << QStringLiteral("bytes");
    return h;
}

// The order and the storedSize condition must match reportHeader(), or values land under the wrong
// heading. With two key columns and stored sizes both give 2 + 5 + 2 + 1 = 10 fields.
QStringList reportFields(const ReportLayout &layout, const ReportRow &row)
{
    QStringList f;
    // Runs over the key names, not the row's keys: value(i) gives an empty string where the row
    // has too few, so the later columns do not shift.
    for (qsizetype i = 0; i < layout.keyNames.size(); ++i)
        f << row.keys.value(i);
    const Info &info = row.info;
    f << verdictName(row) << verdictReason(row) << formatName(info.format);
    // A size that is not known leaves both cells empty instead of showing 0.
    const bool size = info.format != Format::Unknown && info.width > 0 && info.height > 0;
    f << (size ? number(info.width) : QString()) << (size ? number(info.height) : QString());
    if (layout.storedSize)
        f << (row.storedWidth ? number(*row.storedWidth) : QString())
          << (row.storedHeight ? number(*row.storedHeight) : QString());
    // A NULL leaves the cell empty, while an empty value still shows its byte count, so the two
    // can be told apart.
    f << (hasPicture(info) || info.state == State::Empty ? number(info.bytes) : QString());
    return f;
}

QString sizeMismatchText(qlonglong storedWidth, qlonglong storedHeight, int width, int height)
{
    return QStringLiteral("The stored width × height, %1 × %2, differ from the picture's own %3 × %4")
        .arg(storedWidth)
        .arg(storedHeight)
        .arg(width)
        .arg(height);
}

// One differing side is enough: 640 × 480 against 640 × 481 disagrees, and so does 300 × 100
// against 100 × 300.
bool sizesDisagree(int width, int height, std::optional<qlonglong> storedWidth, std::optional<qlonglong> storedHeight)
{
    return width > 0 && height > 0 && storedWidth && storedHeight && (*storedWidth != width || *storedHeight != height);
}

bool sizeDiffers(const Info &info, std::optional<qlonglong> storedWidth, std::optional<qlonglong> storedHeight)
{
    return info.state == State::Fine && sizesDisagree(info.width, info.height, storedWidth, storedHeight);
}

ReportRow reportRowOf(QStringList keys, Info info, bool checked, std::optional<qlonglong> storedWidth,
                      std::optional<qlonglong> storedHeight)
{
    ReportRow r;
    r.keys = std::move(keys);
    r.info = std::move(info);
    r.checked = checked;
    r.storedWidth = storedWidth;
    r.storedHeight = storedHeight;
    // Reads r.info, since info has been moved from. Both stored values can be dereferenced here
    // because sizeDiffers() is true only when both are present.
    if (sizeDiffers(r.info, storedWidth, storedHeight))
        r.sizeProblem = sizeMismatchText(*storedWidth, *storedHeight, r.info.width, r.info.height);
    return r;
}

QString csvField(const QString &field)
{
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (QChar c : field)
        if (special.contains(c)) {
            quote = true;
            break;
        }
    if (!quote)
        return field;
    // Doubling comes before the outer quotes are added, so those stay single: a"b becomes "a""b".
    QString q = field;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString spreadsheetText(const QString &field)
{
    QString text = field;
    // Done before the first character is looked at, so the test below sees the text as it will be
    // written.
    text.replace(QChar(u'\0'), QChar(0xFFFD));
    if (text.isEmpty())
        return text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!formulaStarts.contains(text.front()))
        return text;
    // Only a sign, digits and one decimal part pass, so -12.5 is kept, while "+49 30" has a space
    // and gets the apostrophe.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    if (number.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + text;
}

QString tabSeparatedLine(const QStringList &fields)
{
    QStringList clean;
    clean.reserve(fields.size());
    // Each field is a copy, so the caller's list is unchanged. Every character is replaced one for
    // one: a CR LF pair becomes two spaces.
    for (QString f : fields) {
        for (QChar &c : f)
            if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                c = QLatin1Char(' ');
            else if (c == QChar(u'\0'))
                c = QChar(0xFFFD);
        clean << f;
    }
    return clean.join(QLatin1Char('\t'));
}

// The device is kept as a bare pointer: it must be open for writing already and outlive the
// writer. The mark is written at once, so a failure shows in ok() before the first record.
CsvWriter::CsvWriter(QIODevice *device)
    : m_device(device)
{
    static const char bom[] = "\xEF\xBB\xBF";
    if (m_device->write(bom, 3) != 3)
        m_error = writeError(m_device);
}

bool CsvWriter::writeRecord(const QStringList &fields)
{
    if (!ok())
        return false;
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            line += QLatin1Char(',');
        // The apostrophe has to be added before quoting, so that it ends up inside the quotes:
        // =A1,B1 becomes "'=A1,B1".
        line += csvField(spreadsheetText(fields[i]));
    }
    line += QLatin1String("\r\n");
    const QByteArray bytes = line.toUtf8();
    // A short write counts as a failure too, since the record would be cut off in the middle.
    if (m_device->write(bytes) != bytes.size()) {
        m_error = writeError(m_device);
        return false;
    }
    return true;
}

} // namespace pictures
