#include "db/MemoryBudget.h"

#include <algorithm>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QStringList>

namespace memory {

namespace {

constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A "key value" or "key: value kB" line of a /proc or cgroup file, in bytes; -1 if absent.
qint64 field(const QByteArray &text, const QByteArray &key, qint64 unit)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(key) || line.size() <= key.size())
            continue;
        const char next = line[key.size()];
        if (next != ':' && next != ' ')
            continue;
        bool ok = false;
        const qint64 v = line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
        if (ok)
            return v * unit;
    }
    return -1;
}

qint64 number(const QByteArray &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : -1;
}

// What a group's limit leaves, its page cache counted as free; kUnlimited without a limit.
qint64 groupLeft(const QString &dir, bool v2)
{
    const QByteArray limitText = readAll(dir + (v2 ? QStringLiteral("/memory.max") : QStringLiteral("/memory.limit_in_bytes")));
    if (limitText.isEmpty() || limitText.trimmed() == "max")
        return kUnlimited;
    const qint64 limit = number(limitText);
    const qint64 used = number(readAll(dir + (v2 ? QStringLiteral("/memory.current") : QStringLiteral("/memory.usage_in_bytes"))));
    // cgroup v1 says "no limit" with a number near 2^63.
    if (limit < 0 || used < 0 || limit >= (qint64(1) << 60))
        return kUnlimited;
    const QByteArray stat = readAll(dir + QStringLiteral("/memory.stat"));
    const qint64 cache = std::max<qint64>(0, v2 ? field(stat, "file", 1) : field(stat, "total_cache", 1));
    return std::max<qint64>(0, limit - std::max<qint64>(0, used - cache));
}

struct Hierarchy
{
    QString mountPoint;
    QString mountRoot; // the group the mount shows as its top
    bool v2 = false;
};

// The memory hierarchies this process sees, from /proc/self/mountinfo: cgroup2 mounts, and
// cgroup (v1) mounts with the memory controller, wherever they are mounted.
QList<Hierarchy> hierarchies(const QString &root)
{
    QList<Hierarchy> found;
    const auto unescaped = [](const QByteArray &field) {
        return QString::fromUtf8(QByteArray(field).replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\"));
    };
    for (const QByteArray &line : readAll(root + QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 3 > fields.size())
            continue;
        const QByteArray &type = fields[dash + 1];
        const bool v2 = type == "cgroup2";
        if (!v2 && !(type == "cgroup" && dash + 3 < fields.size() && fields[dash + 3].split(',').contains("memory")))
            continue;
        found.push_back({root + unescaped(fields[4]), unescaped(fields[3]), v2});
    }
    return found;
}

// The tightest limit of this process's memory control group and the groups above it, in each
// hierarchy (cgroup v2, v1's memory controller, or both side by side).
qint64 cgroupLeft(const QString &root)
{
    qint64 least = kUnlimited;
    const QList<Hierarchy> mounted = hierarchies(root);
    const QByteArray groups = readAll(root + QStringLiteral("/proc/self/cgroup"));
    for (const QByteArray &line : groups.split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const bool v2 = parts[0] == "0" && parts[1].isEmpty();
        if (!v2 && !parts[1].split(',').contains("memory"))
            continue;
        const QString group = QString::fromUtf8(parts.mid(2).join(':')).trimmed();
        for (const Hierarchy &h : mounted) {
            if (h.v2 != v2)
                continue;
            // The group's path as seen under the mount: inside a container the mount's top is
            // the container's own group. A group the mount does not show is the mount's top.
            QString path = group;
            if (h.mountRoot != QLatin1String("/")) {
                if (path == h.mountRoot || path.startsWith(h.mountRoot + QLatin1Char('/')))
                    path = path.mid(h.mountRoot.size());
            }
            if (path.isEmpty() || !QDir(h.mountPoint + path).exists())
                path = QStringLiteral("/");
            for (;;) {
                least = std::min(least, groupLeft(QDir::cleanPath(h.mountPoint + path), v2));
                if (path == QLatin1String("/") || path.isEmpty())
                    break;
                path = QDir::cleanPath(path + QStringLiteral("/.."));
            }
        }
    }
    return least;
}

qint64 limitLeft(int resource, const QByteArray &usedKey)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimited;
    const qint64 used = field(readAll(QStringLiteral("/proc/self/status")), usedKey, 1024);
    return std::max<qint64>(0, qint64(limit.rlim_cur) - std::max<qint64>(0, used));
}

} // namespace

qint64 available()
{
    qint64 least = kUnlimited;
    const qint64 free = field(readAll(QStringLiteral("/proc/meminfo")), "MemAvailable", 1024);
    if (free >= 0)
        least = free;
    least = std::min(least, cgroupLeft(QStringLiteral("")));
    least = std::min(least, limitLeft(RLIMIT_AS, "VmSize"));
    least = std::min(least, limitLeft(RLIMIT_DATA, "VmData"));
    return least == kUnlimited ? -1 : least;
}

qint64 groupLimitLeft(const QString &root)
{
    const qint64 left = cgroupLeft(root == QLatin1String("/") ? QString() : root);
    return left == kUnlimited ? -1 : left;
}

QString sizeText(qint64 bytes)
{
    constexpr double kb = 1024, mb = kb * 1024, gb = mb * 1024;
    const double b = double(bytes);
    if (b >= gb)
        return QStringLiteral("%1 GB").arg(b / gb, 0, 'f', 1);
    if (b >= mb)
        return QStringLiteral("%1 MB").arg(qRound64(b / mb));
    return QStringLiteral("%1 KB").arg(qMax<qint64>(1, qRound64(b / kb)));
}

} // namespace memory
