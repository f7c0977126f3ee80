/*
 * Gives tests an outside view of what a writer left on disk: Python and LibreOffice Calc read a
 * CSV back, a small tmpfs stands in for a full disk, and a folder listing shows leftover files.
 * Both readers run a separate program and turn its output into nested lists, one list per record
 * or row. A tool that is missing or fails ends the test run through qFatal, so an empty result
 * means an empty file and not a failed read. SmallDisk differs: a refused mount is only recorded,
 * for the caller to look up before it writes.
 */
#include "tests/support/Files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

namespace testing {

QList<QStringList> readCsvWithPython(const QString &path)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        qFatal("python3 is not installed (scripts/install-deps.sh installs it)");
    // The records travel as JSON on standard output, so commas, quotes and line breaks inside a
    // field arrive unchanged. The utf-8-sig codec drops a leading byte order mark, which would
    // otherwise stick to the first field. With strict set, malformed quoting raises an exception,
    // and the non-zero exit code that follows is fatal below.
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import csv, json, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                            "    sys.stdout.write(json.dumps(list(csv.reader(f, strict=True))))\n"),
             path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("python3 could not read the report: %s", p.readAllStandardError().constData());
    QList<QStringList> records;
    for (const QJsonValue &record : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &f : record.toArray())
            fields << f.toString();
        records << fields;
    }
    return records;
}

// Walks the converted XML once as a small state machine: a row element opens a new list, a cell
// element resets the cell being gathered, and the cell's end tag appends it to the last row.
QList<QList<SheetCell>> openInCalc(const QString &csvPath)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        qFatal("soffice is not installed (scripts/install-deps.sh installs libreoffice-calc-nogui)");
    QTemporaryDir dir;
    // A profile of its own: soffice runs beside other tests' and the user's.
    // Filter options: comma, double quote, UTF-8, from line 1, ..., formulas evaluated (13th).
    QProcess p;
    p.start(QStringLiteral("soffice"),
            {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")), QStringLiteral("--headless"),
             QStringLiteral("--infilter=CSV:44,34,76,1,,0,false,true,false,false,false,-1,true"), QStringLiteral("--convert-to"),
             QStringLiteral("fods"), QStringLiteral("--outdir"), dir.path(), csvPath});
    if (!p.waitForFinished(180000) || p.exitCode() != 0)
        qFatal("soffice could not convert %s: %s", qPrintable(csvPath), p.readAllStandardError().constData());
    // The converter swaps only the last extension, so "a.b.csv" becomes "a.b.fods";
    // completeBaseName() keeps the inner dot.
    QFile fods(dir.filePath(QFileInfo(csvPath).completeBaseName() + QStringLiteral(".fods")));
    if (!fods.open(QIODevice::ReadOnly))
        qFatal("soffice wrote no %s", qPrintable(fods.fileName()));
    QList<QList<SheetCell>> rows;
    QXmlStreamReader xml(&fods);
    SheetCell cell;
    int repeated = 1;
    int depth = 0; // 1 inside a cell, 2 inside its paragraph
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("table-row")) {
                rows.append(QList<SheetCell>());
            } else if (xml.name() == QLatin1String("table-cell") || xml.name() == QLatin1String("covered-table-cell")) {
                cell = {};
                cell.formula = xml.attributes().hasAttribute(QStringLiteral("table:formula"));
                const auto r = xml.attributes().value(QStringLiteral("table:number-columns-repeated"));
                // Equal neighbouring cells are stored once with a count, and the padding to the
                // sheet's edge can count thousands. The cap of 64 keeps that padding small until
                // it is trimmed at the end.
                repeated = r.isEmpty() ? 1 : qMin(r.toInt(), 64);
                depth = 1;
            } else if (depth > 0 && xml.name() == QLatin1String("p")) {
                // Each line of a cell's text is a paragraph of its own, so "a" and "b" are joined
                // as "a\nb".
                if (!cell.text.isEmpty())
                    cell.text += QLatin1Char('\n');
                depth = 2;
            } else if (depth > 0 && xml.name() == QLatin1String("tab")) {
                cell.text += QLatin1Char('\t');
            } else if (depth > 0 && xml.name() == QLatin1String("s")) {
                // OpenDocument collapses runs of blanks, so further spaces are written as an
                // element: a count of 3 adds three spaces, and no count means one.
                const auto c = xml.attributes().value(QStringLiteral("text:c"));
                cell.text += QString(c.isEmpty() ? 1 : c.toInt(), QLatin1Char(' '));
            }
        } else if (xml.isCharacters() && depth == 2) {
            cell.text += xml.text();
        } else if (xml.isEndElement() && depth == 2 && xml.name() == QLatin1String("p")) {
            depth = 1;
        } else if (xml.isEndElement()
                   && (xml.name() == QLatin1String("table-cell") || xml.name() == QLatin1String("covered-table-cell"))) {
            depth = 0;
            if (!rows.isEmpty())
                for (int i = 0; i < repeated; ++i)
                    rows.last().append(cell);
        }
    }
    if (xml.hasError())
        qFatal("%s: %s", qPrintable(fods.fileName()), qPrintable(xml.errorString()));
    // Trailing empty cells and rows, as a sheet pads them out.
    for (auto &row : rows)
        while (!row.isEmpty() && row.last().text.isEmpty() && !row.last().formula)
            row.removeLast();
    // Runs after the cells are trimmed, since only then is a blank row an empty list. Blank rows
    // between filled ones stay, which keeps the row indexes below them right.
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

SmallDisk::SmallDisk(qint64 bytes)
{
    if (::geteuid() != 0) {
        m_why = QStringLiteral("mounting a small file system needs root");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    // Mounted over the temporary folder itself, so filePath() leads into the small file system
    // with no change of path.
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_why = QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

// The unmount comes before m_dir is destroyed, because a folder that is still a mount point cannot
// be removed. MNT_DETACH lets it succeed even while a file in it is open.
SmallDisk::~SmallDisk()
{
    if (m_mounted && ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH) != 0)
        qWarning("cannot unmount %s: %s", qPrintable(m_dir.path()), std::strerror(errno));
}

// Call it only when mounted() is true; otherwise the folder lies on the machine's own disk, and
// that is what would be filled. The filler file stays, so the disk remains full after the return.
void SmallDisk::fill()
{
    const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        qFatal("cannot fill %s: %s", qPrintable(m_dir.path()), std::strerror(errno));
    const QByteArray block(4096, 'x');
    ssize_t n = 0;
    do
        n = ::write(fd, block.constData(), size_t(block.size()));
    while (n > 0);
    // Byte by byte at the end, so that not even a small write finds room.
    do
        n = ::write(fd, "x", 1);
    while (n > 0);
    if (errno != ENOSPC)
        qFatal("filling %s ended with %s", qPrintable(m_dir.path()), std::strerror(errno));
    ::close(fd);
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace testing
