#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace pictures {

// A file that is replaced only once it is written whole: the text goes to a temporary file beside
// the target, every write and the final flush are checked, and only a complete file is renamed
// over the old one. On any failure the old file stays as it was and errorString() names the
// system's reason ("No space left on device").
//
// A new file is created with the given mode (600 by default: reports hold patient keys); a file
// that is replaced keeps its mode and, where the system allows, its owner. A target that is not a
// regular file (a terminal, a pipe, /dev/null) is written to directly, since it cannot be renamed
// over; so is a file descriptor given to openStream().
class ReportFile : public QIODevice
{
public:
    explicit ReportFile(const QString &path, int newFileMode = 0600);
    // A stream already open, such as standard output; it is flushed, never closed.
    ReportFile();
    ~ReportFile() override;
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    // For the path: creates the temporary file (or opens the target that is no regular file).
    bool open(OpenMode mode = WriteOnly) override;
    bool openStream(int fd);
    // Writes what is buffered, makes it durable and puts the file in the target's place. False,
    // with the reason, when any of it fails; the temporary file is removed then.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();

    bool isSequential() const override { return true; }
    QString path() const { return m_path; }
    // Where the text goes until commit(): the temporary file, or the target itself.
    QString writingPath() const { return m_temporary.isEmpty() ? m_path : m_temporary; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool flushBuffer();
    void fail(const QString &what, int error);
    void closeFd();

    QString m_path;
    QString m_target;    // the path with its symbolic links resolved: the file to replace
    QString m_temporary; // empty when writing to the target directly
    int m_mode;
    int m_fd = -1;
    bool m_ownFd = true;
    bool m_failed = false;
    QByteArray m_buffer;
};

} // namespace pictures
