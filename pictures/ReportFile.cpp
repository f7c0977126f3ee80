/*
 * Collects written text in a buffer and passes it to a file descriptor, which is a temporary file,
 * a target that is not a regular file, or a stream the caller opened. open() or openStream() comes
 * first, then writes, then commit(); without commit() the destructor cancels. The first system
 * error sets m_failed, which blocks further writing and makes commit() fail. An empty m_temporary
 * marks direct writing, where commit() skips the sync and the rename.
 */
#include "pictures/ReportFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace pictures {

namespace {

// Large enough that a report of millions of rows costs few system calls.
constexpr qsizetype kBufferSize = 64 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ReportFile::ReportFile(const QString &path, int newFileMode)
    : m_path(path)
    , m_mode(newFileMode)
{
}

ReportFile::ReportFile()
    : m_mode(0600)
{
}

// The descriptor is tested as well as isOpen(), because open() holds one before QIODevice counts
// as open.
ReportFile::~ReportFile()
{
    if (isOpen() || m_fd >= 0)
        cancel();
}

void ReportFile::fail(const QString &what, int error)
{
    m_failed = true;
    setErrorString(what.isEmpty() ? systemError(error) : what + QStringLiteral(": ") + systemError(error));
}

// ReadWrite is refused too, as it contains the ReadOnly bit. These early refusals set no error
// string.
bool ReportFile::open(OpenMode mode)
{
    if (isOpen() || m_path.isEmpty() || (mode & ReadOnly))
        return false;
    const QByteArray path = QFile::encodeName(m_path);
    m_target = m_path;
    // Through a symbolic link the file it names is replaced, not the link.
    if (char *real = ::realpath(path.constData(), nullptr)) {
        // For a file that does not exist yet realpath() fails, and m_target stays the path as
        // given.
        m_target = QFile::decodeName(real);
        std::free(real);
    }
    const QByteArray target = QFile::encodeName(m_target);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        m_fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0) {
            fail({}, errno);
            return false;
        }
    } else {
        const QFileInfo info(m_target);
        // The temporary file sits in the target's own folder because rename() cannot cross file
        // systems. For /a/r.csv the template is /a/.r.csv.XXXXXX, and mkostemp() fills in the last
        // six characters in place.
        QByteArray name = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0) {
            fail({}, errno);
            return false;
        }
        m_temporary = QFile::decodeName(name);
        if (exists) {
            // The owner first: changing it may clear the set-id bits the mode then restores.
            (void)!::fchown(m_fd, old.st_uid, old.st_gid);
            (void)!::fchmod(m_fd, old.st_mode & 07777);
        } else if (::fchmod(m_fd, mode_t(m_mode)) != 0) {
            // The device is not open yet, so cancel() does not reach QIODevice::close() and this
            // reason survives.
            fail({}, errno);
            cancel();
            return false;
        }
    }
    m_ownFd = true;
    m_failed = false;
    m_buffer.reserve(kBufferSize);
    // Unbuffered leaves m_buffer as the one buffer, so commit() knows what is still to be written.
    return QIODevice::open(WriteOnly | Unbuffered);
}

bool ReportFile::openStream(int fd)
{
    if (isOpen() || fd < 0)
        return false;
    m_fd = fd;
    m_ownFd = false;
    m_failed = false;
    return QIODevice::open(WriteOnly | Unbuffered);
}

bool ReportFile::flushBuffer()
{
    const char *data = m_buffer.constData();
    qsizetype left = m_buffer.size();
    while (left > 0 && !m_failed) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        // The interrupted call wrote nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that moves nothing and names no error would loop for ever.
            fail({}, n < 0 ? errno : EIO);
            break;
        }
        // write() may take only a part: of 100 bytes with 60 taken, the next round sends the last
        // 40.
        data += n;
        left -= n;
    }
    m_buffer.clear();
    return !m_failed;
}

qint64 ReportFile::writeData(const char *data, qint64 size)
{
    if (m_failed || m_fd < 0)
        return -1;
    m_buffer.append(data, qsizetype(size));
    if (m_buffer.size() >= kBufferSize && !flushBuffer())
        return -1;
    // Success may mean only that the text is buffered: with writes of 20 KiB the fourth, at 80
    // KiB, is the first to reach the system. Only commit() tells whether all of it arrived.
    return size;
}

void ReportFile::closeFd()
{
    if (m_fd >= 0 && m_ownFd)
        ::close(m_fd);
    m_fd = -1;
}

// The order matters: flush, sync, close, then rename, so the target's name passes to the new file
// only after its data has been accepted without error.
bool ReportFile::commit()
{
    if (!isOpen() || m_fd < 0)
        return false;
    if (!m_failed)
        flushBuffer();
    // A file system may keep its error for the flush to disk or the close (NFS, a quota).
    if (!m_failed && !m_temporary.isEmpty() && ::fsync(m_fd) != 0)
        fail({}, errno);
    if (!m_failed && m_ownFd) {
        const int fd = m_fd;
        // Forgotten before the close, so that cancel() cannot close the same number a second time,
        // even if this close fails.
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            fail({}, errno);
    }
    if (!m_failed && !m_temporary.isEmpty()) {
        if (::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0) {
            fail({}, errno);
        } else {
            // From here cancel() has nothing to remove.
            m_temporary.clear();
            // Makes the rename itself durable by syncing the folder, where the folder can be
            // opened for that.
            const int dir = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                (void)::fsync(dir);
                ::close(dir);
            }
        }
    }
    if (m_failed) {
        // Saved because cancel() calls QIODevice::close(), which resets the error string.
        const QString reason = errorString();
        cancel();
        setErrorString(reason);
        return false;
    }
    closeFd();
    QIODevice::close();
    return true;
}

// Can be called in any state, even after a half-finished open(). When writing directly it drops
// only what is still buffered.
void ReportFile::cancel()
{
    closeFd();
    m_buffer.clear();
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
    if (isOpen())
        QIODevice::close();
}

} // namespace pictures
