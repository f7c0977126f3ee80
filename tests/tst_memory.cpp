// What a control group's memory limit leaves the process, read from copies of the kernel's
// files as they stand on real machines: cgroup v2 alone, v1's memory controller alone, both side
// by side (v2 mounted without the memory controller), inside a container whose mount shows its
// own group as the top, and the limits of the groups above the process's own.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "db/MemoryBudget.h"

namespace {

// As a qint64 it makes products such as 9000 * kMiB come out in 64 bits; 2048 * kMiB is already
// one more than a 32-bit int can hold.
constexpr qint64 kMiB = 1024 * 1024;

using Files = QList<QPair<QString, QByteArray>>;

// One line of proc/self/mountinfo: ids, device, root inside the filesystem, mount point and
// options, then " - " followed by type, source and superblock options. The newline at the end lets
// rows join such lines with +. The first number, 36, is the parent id in the v1 and unified lines
// below.
const QByteArray kTmpfs = "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n";
const QByteArray kV1Memory = "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
const QByteArray kV1Cpu = "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
const QByteArray kV2Unified = "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// "shared:5" is an optional field that the v1 lines lack, so the filesystem type has no fixed
// column and has to be located from the lone dash.
const QByteArray kV2 = "31 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:5 - cgroup2 cgroup2 "
                       "rw,nsdelegate,memory_recursiveprot\n";
const QByteArray kOther = "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n";

// Ends the number with a newline, as the kernel's own files do, so the code under test has to
// parse past it.
QByteArray number(qint64 v)
{
    return QByteArray::number(v) + '\n';
}

} // namespace

class TestMemory : public QObject
{
    Q_OBJECT
private slots:
    // Paths have no leading slash because the test puts them under a temporary root. The expected
    // number is the smallest limit - (used - page cache) among the groups that have a limit, not
    // below 0, or -1 when there is no limit to go by.
    void groupLimitLeft_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<qint64>("left");

        // The cache figure to use is total_cache. The plain "cache" line holds a different number,
        // about 17 MiB, so reading the wrong key changes the result.
        const QByteArray v1Stat = "cache 17793024\nrss 9453568\nhierarchical_memory_limit 3221225472\n"
                                  "total_cache %1\ntotal_rss 9453568\n";
        // 2048 - (1024 - 256) = 1280 MiB, where 268435456 bytes of "file" are the 256. The
        // parent's "max" means no limit, so its usage of 4096 MiB must not count.
        QTest::newRow("v2, the group's own limit, its page cache counted as free")
            << Files{{"proc/self/mountinfo", kOther + kV2},
                     {"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {"sys/fs/cgroup/user.slice/app.scope/memory.max", number(2048 * kMiB)},
                     {"sys/fs/cgroup/user.slice/app.scope/memory.current", number(1024 * kMiB)},
                     {"sys/fs/cgroup/user.slice/app.scope/memory.stat", "anon 805306368\nfile 268435456\nkernel 1024\n"},
                     {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
                     {"sys/fs/cgroup/user.slice/memory.current", number(4096 * kMiB)}}
            << 1280 * kMiB;
        // The process's own group would leave 2048 - 100 = 1948 MiB, but its parent leaves 1536 -
        // 1436 = 100, and the smaller one holds. The own group has no memory.stat here, which must
        // not be an error.
        QTest::newRow("v2, a group above is tighter")
            << Files{{"proc/self/mountinfo", kOther + kV2},
                     {"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {"sys/fs/cgroup/user.slice/app.scope/memory.max", number(2048 * kMiB)},
                     {"sys/fs/cgroup/user.slice/app.scope/memory.current", number(100 * kMiB)},
                     {"sys/fs/cgroup/user.slice/memory.max", number(1536 * kMiB)},
                     {"sys/fs/cgroup/user.slice/memory.current", number(1436 * kMiB)},
                     {"sys/fs/cgroup/user.slice/memory.stat", "anon 1505755136\nfile 0\n"}}
            << 100 * kMiB;
        // 3072 - (1124 - 100) = 2048 MiB. The limit 9223372036854771712 is 2^63 - 4096, which v1
        // shows for "unlimited" where v2 writes "max". The group comes from the "memory" line of
        // proc/self/cgroup, not from the "0::/" line of v2.
        QTest::newRow("v1 memory controller, above it no limit (a number near 2^63)")
            << Files{{"proc/self/mountinfo", kOther + kTmpfs + kV1Cpu + kV1Memory + kV2Unified},
                     {"proc/self/cgroup", "9:name=systemd:/\n4:memory:/process_api/3966b5\n1:cpu:/\n0::/\n"},
                     {"sys/fs/cgroup/memory/process_api/3966b5/memory.limit_in_bytes", number(3072 * kMiB)},
                     {"sys/fs/cgroup/memory/process_api/3966b5/memory.usage_in_bytes", number(1124 * kMiB)},
                     {"sys/fs/cgroup/memory/process_api/3966b5/memory.stat", QByteArray(v1Stat).replace("%1", QByteArray::number(100 * kMiB))},
                     {"sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"sys/fs/cgroup/memory/process_api/memory.usage_in_bytes", number(8000 * kMiB)},
                     {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"sys/fs/cgroup/memory/memory.usage_in_bytes", number(9000 * kMiB)},
                     // The v2 hierarchy beside it has no memory controller, so no memory files.
                     {"sys/fs/cgroup/unified/cgroup.controllers", "hugetlb\n"}}
            << 2048 * kMiB;
        // The controller is one name in a comma-separated list, both in the mount options and in
        // proc/self/cgroup, so comparing the whole list with "memory" would miss it. 512 - 500 =
        // 12 MiB.
        QTest::newRow("v1 memory mounted together with cpu")
            << Files{{"proc/self/mountinfo", kOther + kTmpfs
                                                 + "40 36 0:36 / /sys/fs/cgroup/cpu,memory rw,relatime - cgroup cgroup rw,cpu,memory\n"},
                     {"proc/self/cgroup", "4:cpu,memory:/batch\n"},
                     {"sys/fs/cgroup/cpu,memory/batch/memory.limit_in_bytes", number(512 * kMiB)},
                     {"sys/fs/cgroup/cpu,memory/batch/memory.usage_in_bytes", number(500 * kMiB)},
                     {"sys/fs/cgroup/cpu,memory/batch/memory.stat", "total_cache 0\n"}}
            << 12 * kMiB;
        // The mount's root field, /docker/4f1c, has to be taken off the group's path, which leaves
        // the mount point itself. Appending the full path would look for
        // sys/fs/cgroup/docker/4f1c, which does not exist here.
        QTest::newRow("v2 in a container: the mount's top is the container's group")
            << Files{{"proc/self/mountinfo", kOther + "512 500 0:26 /docker/4f1c /sys/fs/cgroup ro,nosuid - cgroup2 cgroup "
                                                      "rw,nsdelegate\n"},
                     {"proc/self/cgroup", "0::/docker/4f1c\n"},
                     {"sys/fs/cgroup/memory.max", number(4096 * kMiB)},
                     {"sys/fs/cgroup/memory.current", number(1024 * kMiB)},
                     {"sys/fs/cgroup/memory.stat", "file 0\n"}}
            << 3072 * kMiB;
        // The kernel writes a space in a mount point as the octal escape \040, while the directory
        // on disk has a real space, so the field must be decoded before it is used as a path.
        QTest::newRow("v2 mounted where a space is in the name")
            << Files{{"proc/self/mountinfo", kOther + "31 24 0:26 / /srv/cg\\040two rw - cgroup2 cgroup2 rw\n"},
                     {"proc/self/cgroup", "0::/a\n"},
                     {"srv/cg two/a/memory.max", number(300 * kMiB)},
                     {"srv/cg two/a/memory.current", number(100 * kMiB)}}
            << 200 * kMiB;
        // 300 - 310 would be -10; the result stops at 0, which keeps negative numbers free for the
        // "no limit" answer. The cast matches the column's type, as a plain 0 would be an int.
        QTest::newRow("used above the limit: nothing left")
            << Files{{"proc/self/mountinfo", kOther + kV2},
                     {"proc/self/cgroup", "0::/a\n"},
                     {"sys/fs/cgroup/a/memory.max", number(300 * kMiB)},
                     {"sys/fs/cgroup/a/memory.current", number(310 * kMiB)}}
            << qint64(0);
        QTest::newRow("no limit anywhere")
            << Files{{"proc/self/mountinfo", kOther + kV2},
                     {"proc/self/cgroup", "0::/user.slice\n"},
                     {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
                     {"sys/fs/cgroup/user.slice/memory.current", number(300 * kMiB)}}
            << qint64(-1);
        // The files lie at the usual v1 path and would give 299 MiB, but the mount table lists no
        // memory hierarchy, so they must not be read.
        QTest::newRow("no memory hierarchy mounted")
            << Files{{"proc/self/mountinfo", kOther + kTmpfs + kV1Cpu},
                     {"proc/self/cgroup", "4:memory:/a\n1:cpu:/\n"},
                     {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", number(300 * kMiB)},
                     {"sys/fs/cgroup/memory/a/memory.usage_in_bytes", number(1 * kMiB)}}
            << qint64(-1);
    }
    void groupLimitLeft()
    {
        // QFETCH is a macro, so the type needs the alias Files: the comma inside the spelled-out
        // pair type would split the macro's arguments.
        QFETCH(Files, files);
        QFETCH(qint64, left);
        // A new directory for each row, deleted with its contents at the end of the call, so one
        // row's files cannot affect the next.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const auto &[path, text] : files) {
            const QString full = root.filePath(path);
            QVERIFY(QDir().mkpath(QFileInfo(full).path()));
            // Declared inside the loop so that its destructor flushes and closes the file before
            // groupLimitLeft reads it.
            QFile f(full);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        QCOMPARE(memory::groupLimitLeft(root.path()), left);
    }
};

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
