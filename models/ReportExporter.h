#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "db/RowSet.h"
#include "pictures/Report.h"
#include "pictures/VerdictStore.h"

// A list's picture report: its layout, its rows with their key columns, the rows copied for the
// clipboard and the report file. Reads the rows where the list holds them and the verdicts from
// the store it is given; usable on any thread that has the list and a store of its own.
class ReportExporter
{
public:
    struct Columns
    {
        int picture = -1, key = -1, name = -1;
    };
    // How a binary cell reads as the grid shows it.
    using BinaryText = std::function<QString(int row, int column)>;

    // `rows` may be null: a list not shown has a report of its header alone.
    ReportExporter(const RowSet *rows, Columns columns, const pictures::VerdictStore &verdicts, bool storedSize);

    pictures::ReportLayout layout() const;
    pictures::ReportRow row(int row) const;
    // The rows' cells as shown, with the verdict and reason when the list has pictures; the first
    // line names the columns.
    QString tabSeparated(const std::vector<int> &rows, const BinaryText &binaryText) const;
    // Writes every row's record to `path`, a workbook or CSV by its name, replacing the file only
    // once it is written whole. Empty when written, else why not.
    QString write(const QString &path) const;

private:
    template<typename Writer>
    void writeRecords(Writer &writer) const;

    const RowSet *m_rows;
    Columns m_columns;
    const pictures::VerdictStore &m_verdicts;
    bool m_storedSize;
};
