#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

// An Excel workbook as another program reads it: Python's openpyxl, independent of the library
// that writes it.
namespace testing::workbook {

struct Cell
{
    QString type;  // "s" text, "d" a number, "n" empty, "o" anything else
    QVariant value;
    QString fill;  // the solid fill's colour ("FFF8CBAD"), empty without one
};

struct Sheet
{
    QString title;
    QString frozen; // the top-left cell of what scrolls ("A2": the first row frozen); empty for none
    QList<QList<Cell>> rows;
};

inline QList<Sheet> read(const QString &path)
{
    // The system's own interpreter, which Debian's python3-openpyxl belongs to, before any other
    // on the PATH.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        qFatal("python3 is not installed (scripts/install-deps.sh installs it)");
    QProcess p;
    p.start(python,
            {QStringLiteral("-c"),
             QStringLiteral("import json, sys, openpyxl\n"
                            "book = openpyxl.load_workbook(sys.argv[1])\n"
                            "out = []\n"
                            "for ws in book.worksheets:\n"
                            "    rows = []\n"
                            "    for row in ws.iter_rows():\n"
                            "        cells = []\n"
                            "        for c in row:\n"
                            "            v = c.value\n"
                            "            t = 'n' if v is None else 's' if isinstance(v, str) else 'd' if isinstance(v, (int, float)) else 'o'\n"
                            "            fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == 'solid' else ''\n"
                            "            cells.append({'t': t, 'v': v if t in ('s', 'd') else None, 'fill': fill if isinstance(fill, str) else ''})\n"
                            "        rows.append(cells)\n"
                            "    out.append({'title': ws.title, 'frozen': ws.freeze_panes or '', 'rows': rows})\n"
                            "sys.stdout.write(json.dumps(out))\n"),
             path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        qFatal("openpyxl could not read the workbook: %s", p.readAllStandardError().constData());
    QList<Sheet> sheets;
    for (const QJsonValue &s : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        Sheet sheet{s[QLatin1String("title")].toString(), s[QLatin1String("frozen")].toString(), {}};
        for (const QJsonValue &r : s[QLatin1String("rows")].toArray()) {
            QList<Cell> cells;
            for (const QJsonValue &c : r.toArray())
                cells << Cell{c[QLatin1String("t")].toString(), c[QLatin1String("v")].toVariant(), c[QLatin1String("fill")].toString()};
            sheet.rows << cells;
        }
        sheets << sheet;
    }
    return sheets;
}

} // namespace testing::workbook
