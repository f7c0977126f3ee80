#pragma once

#include <QString>
#include <QStringList>

typedef struct lxw_workbook lxw_workbook;
typedef struct lxw_worksheet lxw_worksheet;
typedef struct lxw_format lxw_format;

// The picture report as an Excel workbook, for spreadsheets that lose a CSV's leading zeros
// and guess its character set: the records the CSV writer takes, keys and names as text,
// sizes and dimensions as numbers, the header row frozen, the problem rows marked. A list
// longer than a sheet goes on in further sheets, each with the header.
namespace pictures {

// A report's file name asks for a workbook: it ends in ".xlsx", in any case.
bool isWorkbookPath(const QString &path);

class XlsxWriter
{
public:
    // The most records a sheet holds beside its header.
    static constexpr int kRowsPerSheet = 1048575;

    // The workbook is written beside `path`, under a temporary name, and takes its place only
    // once it is whole (finish()).
    explicit XlsxWriter(const QString &path, int rowsPerSheet = kRowsPerSheet);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;

    // The first record is the header; its names tell which columns hold numbers ("width",
    // "height", "stored width", "stored height", "bytes") and where the verdict is.
    bool writeRecord(const QStringList &fields);
    // Writes the workbook and puts it in place of `path`; false (error() says why) otherwise,
    // and then nothing is left behind.
    bool finish();
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Where the workbook is written until finish() puts it in place.
    QString temporaryPath() const { return m_temporary; }

private:
    bool newSheet();
    void discard();

    QString m_path;
    QString m_temporary;
    QString m_error;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_headerFormat = nullptr;
    lxw_format *m_problemFormat = nullptr;
    lxw_format *m_problemNumberFormat = nullptr;
    QStringList m_header;
    QList<bool> m_numbers;
    int m_verdict = -1;
    int m_row = 0; // the next row of the sheet
    int m_sheets = 0;
    int m_rowsPerSheet;
    bool m_finished = false;
};

} // namespace pictures
