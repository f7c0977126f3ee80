#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testing {

// The records of a CSV file as Python's csv module reads them (strict, nothing evaluated).
QList<QStringList> readCsvWithPython(const QString &path);

// A CSV file as LibreOffice Calc opens it, formulas evaluated as a user's Calc does: each cell's
// text, and whether Calc made a formula of it. Converted with soffice --headless to a flat
// OpenDocument file and read back.
struct SheetCell
{
    QString text;
    bool formula = false;
};
QList<QList<SheetCell>> openInCalc(const QString &csvPath);

// A file system of its own of a given size (tmpfs on a temporary folder), where a full disk can
// be made without filling anyone else's. Mounting needs root: mounted() is false elsewhere.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Fills what is left with a file of its own, until the system says the disk is full.
    void fill();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};

// The files of a folder, hidden ones included: what a writer left behind.
QStringList filesIn(const QString &folder);

} // namespace testing
