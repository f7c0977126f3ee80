// The full check's throughput beside an independent reference doing the same work in the same
// run: pictures::check() on a thread per core, against djpeg -scale 1/8 (JPEG) and pngcheck
// (PNG) on a process per core over the same pictures written to files; and the resident memory
// the check's decodes add at their peak, on damaged PNGs whose headers claim large pictures.
//   bench_check [--pictures N] [--side PIXELS] [--damaged N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "pictures/Verify.h"
#include "tests/support/SamplePictures.h"

namespace {

// One kind of picture to measure. pictures and files hold the same bytes in the same order, in
// memory for check() and on disk for the tools, and bytes is their total for the MB/s column. The
// sets used for the memory figures leave files empty.
struct Set
{
    QString name;
    QList<QByteArray> pictures;
    QStringList files;
    qint64 bytes = 0;
};

// Reads the second number of statm, the count of resident pages; the first is the size of the
// whole address space. Where the file can't be read, pages stays 0 and so does the result.
qint64 resident()
{
    std::ifstream statm("/proc/self/statm");
    qint64 size = 0, pages = 0;
    statm >> size >> pages;
    return pages * 4096;
}

// The most resident memory reached while `f` ran, above what was resident before.
template <typename F>
qint64 residentGrowth(F &&f)
{
    // Taken before the sampler thread starts: what the caller already holds is left out, and the
    // sampler's own small stack counts as growth.
    const qint64 start = resident();
    std::atomic<qint64> peak{start};
    std::atomic<bool> stop{false};
    // Samples about once a millisecond, so a shorter peak can be missed. Only this thread writes
    // peak while f runs, so the read and the store need not be one atomic step.
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max<qint64>(peak, resident());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    f();
    // Set before the join, since the sampler leaves its loop only on this flag. The last reading
    // below covers memory still held when f ends.
    stop = true;
    sampler.join();
    return std::max<qint64>(peak, resident()) - start;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Every picture checked once, on `threads` threads taking the next one as they finish.
double checkAll(const Set &set, int threads, int *fine)
{
    // next hands out each index once across the threads: one gets 0, another 1. A thread ends on
    // the first index past the list, so an empty list needs no special case. set is const, so
    // reading its list from several threads never detaches a copy.
    std::atomic<int> next{0}, good{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < set.pictures.size();)
                good += pictures::check(set.pictures[i], false).info.state == pictures::State::Fine ? 1 : 0;
        });
    for (std::thread &t : pool)
        t.join();
    *fine = good;
    return seconds(std::chrono::steady_clock::now() - start);
}

// The tool once per file, `processes` at a time.
double runAll(const Set &set, int processes, const QString &tool, const QStringList &arguments, int *fine)
{
    const auto start = std::chrono::steady_clock::now();
    QProcess xargs;
    xargs.setProgram(QStringLiteral("xargs"));
    // xargs reads the paths separated by NUL bytes and starts one sh for each, which gets the path
    // as $0 and keeps it one word by the quotes. The tool's arguments are joined unquoted and
    // split by the shell, so "-scale 1/8" arrives as two words. Each success prints ok, and those
    // lines are counted below.
    xargs.setArguments(QStringList{QStringLiteral("-0"), QStringLiteral("-P"), QString::number(processes), QStringLiteral("-n"),
                                   QStringLiteral("1"), QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("%1 %2 \"$0\" >/dev/null 2>&1 && echo ok").arg(tool, arguments.join(QLatin1Char(' ')))});
    xargs.start();
    xargs.waitForStarted();
    xargs.write(set.files.join(QLatin1Char('\0')).toLocal8Bit());
    // xargs waits for more names until its input ends; without this the unlimited wait below would
    // not return.
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    *fine = int(xargs.readAllStandardOutput().count("ok\n"));
    return seconds(std::chrono::steady_clock::now() - start);
}

void row(const char *what, int count, int fine, qint64 bytes, double s)
{
    std::printf("  %-38s %6d %7d %9.1f %9.3f %9.1f\n", what, count, fine, bytes / 1048576.0, s, bytes / 1048576.0 / s);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("pictures"), QStringLiteral("Pictures in each set."), QStringLiteral("N"), QStringLiteral("120")});
    parser.addOption({QStringLiteral("side"), QStringLiteral("Width of each picture."), QStringLiteral("PIXELS"), QStringLiteral("1600")});
    parser.addOption({QStringLiteral("damaged"), QStringLiteral("Damaged PNGs of 200 KB claiming 2000 × 1500 pixels."), QStringLiteral("N"),
                      QStringLiteral("2000")});
    parser.addHelpOption();
    parser.process(app);
    const int n = qMax(1, parser.value(QStringLiteral("pictures")).toInt());
    const int side = qMax(16, parser.value(QStringLiteral("side")).toInt());
    const int cores = int(std::thread::hardware_concurrency());

    QTemporaryDir dir;
    Set jpegs, baseline, pngs;
    jpegs.name = QStringLiteral("JPEG, half baseline, half progressive");
    pngs.name = QStringLiteral("PNG");
    // Baseline alone: its Huffman codes are where the check and djpeg's own reading differ.
    baseline.name = QStringLiteral("JPEG, baseline only");
    // A few different scenes, reused: making the pictures is not what is measured.
    QList<QImage> scenes;
    for (quint32 s = 0; s < 4; ++s)
        scenes << samples::scene(side, side * 3 / 4, 100 + s, false);
    // With the default of 120, even numbers give 60 baseline JPEGs and odd ones 60 progressive,
    // and the first 30 rounds also give a PNG. The scenes come round every 4, so the baseline set
    // shows scenes 0 and 2 only.
    for (int i = 0; i < n; ++i) {
        const QImage &image = scenes[i % scenes.size()];
        jpegs.pictures << (i % 2 == 1 ? samples::progressiveJpeg(image, 90) : samples::encode(image, "JPEG", 90));
        if (i % 2 == 0)
            baseline.pictures << jpegs.pictures.last();
        // -1: zlib's default level, which a quality would replace.
        if (i < qMax(1, n / 4))
            pngs.pictures << samples::encode(image, "PNG", -1);
    }
    // Writes each set out for the tools, under names such as j-0.jpg, b-0.jpg and p-0.png. Each
    // QFile closes at the end of its round, so the files are complete before a tool starts; dir
    // deletes them at the end of main.
    for (Set *set : {&jpegs, &baseline, &pngs}) {
        for (int i = 0; i < set->pictures.size(); ++i) {
            const bool jpeg = set != &pngs;
            const QString path = dir.filePath(QStringLiteral("%1-%2.%3").arg(set == &jpegs ? "j" : jpeg ? "b" : "p").arg(i).arg(jpeg ? "jpg" : "png"));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(set->pictures[i]);
            set->files << path;
            set->bytes += set->pictures[i].size();
        }
    }

    std::printf("The full check beside an independent decoder, %d cores, pictures %d × %d\n", cores, side, side * 3 / 4);
    std::printf("  %-38s %6s %7s %9s %9s %9s\n", "", "count", "fine", "MB", "seconds", "MB/s");
    int fine = 0;
    std::printf("%s\n", qPrintable(jpegs.name));
    double s = checkAll(jpegs, cores, &fine);
    row("check(), a thread per core", int(jpegs.pictures.size()), fine, jpegs.bytes, s);
    s = runAll(jpegs, cores, QStringLiteral("djpeg"), {QStringLiteral("-scale 1/8 -outfile /dev/null")}, &fine);
    row("djpeg -scale 1/8, a process per core", int(jpegs.pictures.size()), fine, jpegs.bytes, s);
    s = checkAll(jpegs, 1, &fine);
    row("check(), one thread", int(jpegs.pictures.size()), fine, jpegs.bytes, s);
    std::printf("%s\n", qPrintable(baseline.name));
    // One thread against one process compares the two decoders themselves, without the effect of
    // sharing work out over cores.
    s = checkAll(baseline, 1, &fine);
    row("check(), one thread", int(baseline.pictures.size()), fine, baseline.bytes, s);
    s = runAll(baseline, 1, QStringLiteral("djpeg"), {QStringLiteral("-scale 1/8 -outfile /dev/null")}, &fine);
    row("djpeg -scale 1/8, one process", int(baseline.pictures.size()), fine, baseline.bytes, s);
    std::printf("%s\n", qPrintable(pngs.name));
    s = checkAll(pngs, cores, &fine);
    row("check(), a thread per core", int(pngs.pictures.size()), fine, pngs.bytes, s);
    s = runAll(pngs, cores, QStringLiteral("pngcheck"), {QStringLiteral("-q")}, &fine);
    row("pngcheck, a process per core", int(pngs.pictures.size()), fine, pngs.bytes, s);

    // Memory: what the decodes hold at once, on every core, however large the headers claim.
    const int damagedCount = qMax(1, parser.value(QStringLiteral("damaged")).toInt());
    Set damaged;
    {
        const QByteArray whole = samples::encode(samples::scene(2000, 1500, 200, false), "PNG", -1);
        // At least one byte is cut off, even from a PNG under 200 KB, so the picture is incomplete
        // whatever its size.
        const QByteArray cut = whole.left(qMin<qsizetype>(whole.size() - 1, 200 * 1024));
        for (int i = 0; i < damagedCount; ++i) {
            // The entries share one buffer, since QByteArray copies only when written to: 2000
            // entries of 204800 bytes count as 390.6 MB checked but hold only 200 KB.
            damaged.pictures << cut;
            damaged.bytes += cut.size();
        }
    }
    const QByteArray progressive = samples::progressiveJpeg(scenes[0], 90);
    Set multiScan;
    for (int i = 0; i < cores * 4; ++i) {
        multiScan.pictures << progressive;
        multiScan.bytes += progressive.size();
    }
    std::printf("Resident memory the check adds at its peak, a thread per core\n");
    std::printf("  %-46s %6s %9s %12s %14s\n", "", "count", "MB", "peak MB", "peak per core");
    for (const auto &[what, set] : {std::pair<const char *, const Set *>{"damaged PNGs claiming 2000 × 1500", &damaged},
                                    std::pair<const char *, const Set *>{"progressive JPEGs (coefficients, by rule)", &multiScan}}) {
        const qint64 grown = residentGrowth([&] { checkAll(*set, cores, &fine); });
        std::printf("  %-46s %6d %9.1f %12.1f %14.2f\n", what, int(set->pictures.size()), set->bytes / 1048576.0, grown / 1048576.0,
                    grown / 1048576.0 / cores);
    }
    return 0;
}
