/*
 * Turns a row set and its verdicts into report records and clipboard text. layout() decides which
 * key columns a report has, and row() supplies the matching values with the verdict.
 * writeRecords() sends both through either a workbook or a CSV writer, which write() picks by the
 * path, while tabSeparated() copies the list's own columns and adds the verdict. Nothing is
 * cached, so each call reads the row set and the store anew.
 */
#include "models/ReportExporter.h"

#include "pictures/ReportFile.h"
#include "pictures/XlsxReport.h"

namespace {

// A value copied to the clipboard is cut here; a cell may hold megabytes.
constexpr qsizetype kMaxCopiedText = 32 * 1024;

} // namespace

// The row set and the verdict store are held by pointer and reference, not copied, so both must
// outlive the exporter.
ReportExporter::ReportExporter(const RowSet *rows, Columns columns, const pictures::VerdictStore &verdicts, bool storedSize)
    : m_rows(rows)
    , m_columns(columns)
    , m_verdicts(verdicts)
    , m_storedSize(storedSize)
{
}

pictures::ReportLayout ReportExporter::layout() const
{
    pictures::ReportLayout layout;
    if (!m_rows || !m_rows->active())
        return layout;
    if (m_columns.key >= 0)
        layout.keyNames << m_rows->field(m_columns.key).name;
    // A list whose name column is also its key gets that column once. row() follows the same rule,
    // so names and values line up.
    if (m_columns.name >= 0 && m_columns.name != m_columns.key)
        layout.keyNames << m_rows->field(m_columns.name).name;
    layout.storedSize = m_storedSize;
    return layout;
}

pictures::ReportRow ReportExporter::row(int row) const
{
    if (!m_rows || m_columns.picture < 0 || row < 0 || row >= m_verdicts.rowCount())
        return {};
    QStringList keys;
    // A null cell still adds an empty string, so that later keys do not shift under the wrong
    // heading.
    for (int column : {m_columns.key, m_columns.name == m_columns.key ? -1 : m_columns.name})
        if (column >= 0)
            keys << (m_rows->isNull(row, column) ? QString() : m_rows->text(row, column));
    return m_verdicts.reportRow(row, std::move(keys));
}

QString ReportExporter::tabSeparated(const std::vector<int> &rows, const BinaryText &binaryText) const
{
    if (!m_rows || !m_rows->active())
        return {};
    QStringList names;
    for (int c = 0; c < m_rows->fieldCount(); ++c)
        names << m_rows->field(c).name;
    const bool pictures = m_columns.picture >= 0;
    if (pictures)
        names << QStringLiteral("verdict") << QStringLiteral("reason");
    QString text = pictures::tabSeparatedLine(names) + QLatin1Char('\n');
    for (int r : rows) {
        // Rows outside the list are left out without an empty line in their place.
        if (r < 0 || r >= m_rows->recordCount())
            continue;
        QStringList fields;
        for (int c = 0; c < m_rows->fieldCount(); ++c) {
            // Only text cells are cut at the limit, before decoding, so a huge cell is never
            // converted whole. Binary cells read as the callback gives them.
            if (m_rows->isNull(r, c))
                fields << QString();
            else if (m_rows->field(c).kind == TFieldKind::Binary)
                fields << binaryText(r, c);
            else
                fields << QString::fromUtf8(m_rows->raw(r, c).first(qMin(m_rows->raw(r, c).size(), kMaxCopiedText)));
        }
        // These two fields match the two names added to the first line under the same condition.
        if (pictures) {
            const pictures::ReportRow report = row(r);
            fields << pictures::verdictName(report) << pictures::verdictReason(report);
        }
        text += pictures::tabSeparatedLine(fields) + QLatin1Char('\n');
    }
    return text;
}

template<typename Writer>
void ReportExporter::writeRecords(Writer &writer) const
{
    const pictures::ReportLayout l = layout();
    writer.writeRecord(pictures::reportHeader(l));
    // Without rows or a picture column the report is its header alone.
    const int rows = m_rows && m_columns.picture >= 0 ? m_verdicts.rowCount() : 0;
    // Stops at the first failed record; write() then finds the error in the writer.
    for (int r = 0; r < rows && writer.ok(); ++r)
        writer.writeRecord(pictures::reportFields(l, row(r)));
}

QString ReportExporter::write(const QString &path) const
{
    if (pictures::isWorkbookPath(path)) {
        pictures::XlsxWriter book(path);
        writeRecords(book);
        return book.finish() ? QString() : book.error();
    }
    // Written beside the old file and put in its place only whole: a full disk leaves the
    // old report and says so.
    pictures::ReportFile file(path);
    if (!file.open())
        return file.errorString();
    pictures::CsvWriter csv(&file);
    writeRecords(csv);
    // Checked before the commit, so that a partly written report does not replace the old one.
    if (!csv.ok()) {
        file.cancel();
        return csv.error();
    }
    return file.commit() ? QString() : file.errorString();
}
