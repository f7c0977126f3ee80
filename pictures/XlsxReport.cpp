/*
 * Writes records as rows of an xlsx workbook through libxlsxwriter. The constructor opens a
 * temporary file beside the target, the first writeRecord() gives the column names, later ones
 * give rows, and finish() closes the book and renames it over the target. The first error stays in
 * m_error. A writer destroyed before finish() leaves the target as it was.
 */
#include "pictures/XlsxReport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xlsxwriter.h>

namespace pictures {

namespace {

// A cell holds at most this many characters.
constexpr qsizetype kMaxCellText = 32767;

// The match is exact, case included: a column under another spelling is written as text.
bool isNumberColumn(const QString &name)
{
    static const QStringList numbers = {QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("stored width"),
                                        QStringLiteral("stored height"), QStringLiteral("bytes")};
    return numbers.contains(name);
}

// Control characters have no place in a sheet's XML: each shows as its visible picture
// (U+2400 onwards), so that the value stays readable and nothing silently goes.
QByteArray cellText(const QString &text)
{
    // Cut before the conversion, because the limit is in characters and not in UTF-8 bytes. The
    // replacement below is one for one, so the length holds: 0x01 becomes U+2401, while tabs and
    // line ends stay.
    QString t = text.left(kMaxCellText);
    for (QChar &c : t)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            c = QChar(0x2400 + c.unicode());
    return t.toUtf8();
}

QString libraryError(lxw_error e)
{
    return QString::fromUtf8(lxw_strerror(e));
}

} // namespace

bool isWorkbookPath(const QString &path)
{
    return path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive);
}

XlsxWriter::XlsxWriter(const QString &path, int rowsPerSheet)
    : m_path(path)
    , m_rowsPerSheet(std::clamp(rowsPerSheet, 1, kRowsPerSheet))
{
    // The temporary file is made here, readable by its owner alone, so that the library only
    // fills it.
    const QFileInfo target(path);
    // Made in the target's own directory, so that the rename in finish() stays within one file
    // system. For report.xlsx the name is .report.xlsx. and six characters that make it unique.
    QTemporaryFile temporary(QDir(target.absolutePath()).filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    // The object goes away with the constructor and would take the file with it; from here on
    // discard() or finish() deals with the file.
    temporary.setAutoRemove(false);
    if (!temporary.open()) {
        m_error = temporary.errorString();
        return;
    }
    m_temporary = temporary.fileName();
    temporary.close();
    lxw_workbook_options options = {};
    // In this mode the library writes each row out when the next begins and can't go back to it,
    // so cells must come row by row, from the top down.
    options.constant_memory = LXW_TRUE;
    const QByteArray name = QFile::encodeName(m_temporary);
    m_book = workbook_new_opt(name.constData(), &options);
    if (!m_book) {
        m_error = QStringLiteral("the workbook could not be made");
        discard();
        return;
    }
    m_headerFormat = workbook_add_format(m_book);
    format_set_bold(m_headerFormat);
    format_set_bottom(m_headerFormat, LXW_BORDER_THIN);
    // A light red that black text reads on.
    m_problemFormat = workbook_add_format(m_book);
    format_set_pattern(m_problemFormat, LXW_PATTERN_SOLID);
    format_set_bg_color(m_problemFormat, 0xF8CBAD);
    // A cell takes a single format, so numbers in a problem row need one that has both the fill
    // and the whole-number display.
    m_problemNumberFormat = workbook_add_format(m_book);
    format_set_pattern(m_problemNumberFormat, LXW_PATTERN_SOLID);
    format_set_bg_color(m_problemNumberFormat, 0xF8CBAD);
    format_set_num_format(m_problemNumberFormat, "0");
}

XlsxWriter::~XlsxWriter()
{
    if (!m_finished)
        discard();
}

// May run more than once, as it clears what it has released. After finish() has closed the book,
// only the temporary file is left to remove.
void XlsxWriter::discard()
{
    if (m_book) {
        // Closing is the only way to free it; what it wrote goes with the temporary file.
        workbook_close(m_book);
        m_book = nullptr;
    }
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
    m_temporary.clear();
}

// Sheets are named "report", "report 2", "report 3" and so on, each with the header row again.
// Needs m_header and m_numbers to be filled already.
bool XlsxWriter::newSheet()
{
    const QByteArray name = m_sheets == 0 ? QByteArray("report") : QByteArray("report ") + QByteArray::number(m_sheets + 1);
    m_sheet = workbook_add_worksheet(m_book, name.constData());
    if (!m_sheet) {
        m_error = QStringLiteral("the workbook could not take another sheet");
        return false;
    }
    ++m_sheets;
    m_row = 0;
    for (qsizetype c = 0; c < m_header.size(); ++c) {
        const QString &h = m_header[c];
        // The number test comes first; after it "reason" gets the widest column, and any heading
        // that contains "name" gets 32.
        const double width = m_numbers[c] ? 12 : h == QLatin1String("reason") ? 60 : h.contains(QLatin1String("name")) ? 32 : 16;
        worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), width, nullptr);
        const lxw_error e = worksheet_write_string(m_sheet, 0, lxw_col_t(c), cellText(h).constData(), m_headerFormat);
        if (e != LXW_NO_ERROR) {
            m_error = libraryError(e);
            return false;
        }
    }
    worksheet_freeze_panes(m_sheet, 1, 0);
    m_row = 1;
    return true;
}

bool XlsxWriter::writeRecord(const QStringList &fields)
{
    if (!ok() || !m_book)
        return false;
    // The first record is taken as the column names and not as data. It also settles which columns
    // hold numbers and where the verdict is; without a "verdict" column m_verdict is -1 and no row
    // is shaded.
    if (m_header.isEmpty()) {
        m_header = fields;
        for (const QString &h : fields)
            m_numbers << isNumberColumn(h);
        m_verdict = int(fields.indexOf(QStringLiteral("verdict")));
        return newSheet();
    }
    // m_row is the next row to write, with the header in row 0. With 2 rows a sheet, rows 1 and 2
    // are filled, m_row becomes 3, and the next record opens a new sheet.
    if (m_row > m_rowsPerSheet && !newSheet())
        return false;
    const QString verdict = m_verdict >= 0 ? fields.value(m_verdict) : QString();
    const bool problem = !verdict.isEmpty() && verdict != QLatin1String("fine") && verdict != QLatin1String("not checked yet");
    for (qsizetype c = 0; c < fields.size(); ++c) {
        const QString &f = fields[c];
        lxw_error e = LXW_NO_ERROR;
        bool isNumber = false;
        // A field that doesn't parse, or one beyond the header's columns, leaves isNumber false
        // and is written as text.
        const double number = c < m_numbers.size() && m_numbers[c] ? f.toDouble(&isNumber) : 0;
        // An empty field is skipped in an ordinary row but written as a formatted blank in a
        // problem row, so that the shading has no gaps.
        if (isNumber)
            e = worksheet_write_number(m_sheet, lxw_row_t(m_row), lxw_col_t(c), number, problem ? m_problemNumberFormat : nullptr);
        else if (!f.isEmpty())
            e = worksheet_write_string(m_sheet, lxw_row_t(m_row), lxw_col_t(c), cellText(f).constData(),
                                       problem ? m_problemFormat : nullptr);
        else if (problem)
            e = worksheet_write_blank(m_sheet, lxw_row_t(m_row), lxw_col_t(c), m_problemFormat);
        if (e != LXW_NO_ERROR) {
            m_error = libraryError(e);
            return false;
        }
    }
    ++m_row;
    return true;
}

bool XlsxWriter::finish()
{
    if (m_finished)
        return ok();
    // Set before any work, so that the destructor leaves the files alone; each way out below
    // either discards the temporary file or has renamed it. A second call only repeats the first
    // one's result.
    m_finished = true;
    if (!m_book) {
        if (ok())
            m_error = QStringLiteral("the workbook could not be made");
        discard();
        return false;
    }
    // A workbook needs at least one sheet. The empty record adds one with no columns.
    if (m_header.isEmpty() && ok())
        writeRecord({});
    const lxw_error e = workbook_close(m_book);
    // workbook_close() frees the book even when it fails, so the pointer must go before discard()
    // could close it again.
    m_book = nullptr;
    if (ok() && e != LXW_NO_ERROR)
        m_error = libraryError(e);
    const QByteArray temporary = QFile::encodeName(m_temporary), target = QFile::encodeName(m_path);
    if (ok()) {
        // Synced to the disk before it takes the old file's place, and given the old file's mode.
        const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
        struct stat old {};
        // The mode is copied only from an existing regular file; a new report stays readable by
        // its owner alone. A failed fchmod() is ignored, as the report itself is complete.
        if (fd < 0 || ::fsync(fd) != 0)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        else if (::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode))
            (void)!::fchmod(fd, old.st_mode & 07777);
        if (fd >= 0)
            ::close(fd);
    }
    // The rename replaces the target in one step: whoever opens it finds either the whole old
    // workbook or the whole new one. If it fails, the old one stays.
    if (ok() && std::rename(temporary.constData(), target.constData()) != 0)
        m_error = QString::fromLocal8Bit(std::strerror(errno));
    if (!ok()) {
        discard();
        return false;
    }
    // The file now has the target's name, so there is nothing left under the temporary one to
    // remove.
    m_temporary.clear();
    return true;
}

} // namespace pictures
