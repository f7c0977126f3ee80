#pragma once

#include <stdexcept>

#include <QString>

// How much more memory this process can get, and the error of a list that would not fit.
namespace memory {

// Bytes the process can still take before an allocation fails or the kernel steps in: the
// least of the system's available memory (MemAvailable), what its control group's limit leaves
// (cgroup v2, else v1; page cache counts as free), and what RLIMIT_AS and RLIMIT_DATA leave
// over what is mapped now. -1 when none of them can be read.
qint64 available();

// What the memory limits of this process's control groups leave (the least over its group and
// the groups above it, in cgroup v2 and v1 alike), -1 without one: read from the files under
// `root`, "/" but for a copy of them.
qint64 groupLimitLeft(const QString &root = QStringLiteral("/"));

// "1.5 GB", "230 MB", "12 KB": for messages.
QString sizeText(qint64 bytes);

} // namespace memory

// A list that needs more memory than the process can get: raised before anything is
// transferred, when its size is known ahead, or when memory runs out while it is fetched.
class ENotEnoughMemory : public std::runtime_error
{
public:
    ENotEnoughMemory(QString what, qint64 needed, qint64 available, bool whileFetching)
        : std::runtime_error(what.toStdString())
        , m_what(std::move(what))
        , m_needed(needed)
        , m_available(available)
        , m_whileFetching(whileFetching)
    {
    }

    // What was being read, e.g. "the patient list".
    QString list() const { return m_what; }
    qint64 needed() const { return m_needed; } // -1 when unknown
    qint64 available() const { return m_available; }
    bool whileFetching() const { return m_whileFetching; }

private:
    QString m_what;
    qint64 m_needed;
    qint64 m_available;
    bool m_whileFetching;
};
