// The checker's benchmark: orvane-check on data sets A, B and A2 (twice A), each run as a process
// of its own whose peak memory the kernel reports, beside a reference made of independent parts
// doing the same work in the same run: the raw libmariadb read of the lists (orvane-bench-raw)
// plus djpeg -scale 1/8 over the same pictures, written to files once, on a process per core;
// and with a history of the set, a run over the unchanged set beside a --full one.
//   orvane-bench-check --socket PATH --port P --work DIR [--password PW] [--sets a,b,a2] [--runs N]
//                      [--slope LIMIT [--slope-factors 1,2,4] [--slope-cache SIZE|keep]]
// --slope adds orvane-check under --memory-limit LIMIT on tables of 1, 2 and 4 times LIMIT, on
// both schemas, its time per GB beside the raw read's of the same table (only that, unless
// --sets is given too), with the server's buffer pool at SIZE (default LIMIT / 2) for those runs.
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>

#include "bench/runoptions.h"

namespace {

QString binDir;

struct Outcome
{
    int status = -1;
    double seconds = NAN;
    double peakMiB = NAN;
    QByteArray out;
    QByteArray err;
};

// Runs a program with its own standard output and error, and reads its peak resident memory
// from wait4, as the kernel counted it.
Outcome spawn(const QStringList &command, const QStringList &environment = {})
{
    Outcome o;
    QTemporaryFile out, err;
    if (!out.open() || !err.open())
        return o;
    std::vector<QByteArray> args;
    for (const QString &a : command)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envs;
    for (const QString &e : environment)
        envs.push_back(e.toLocal8Bit());
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out.handle(), STDOUT_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        for (QByteArray &e : envs)
            ::putenv(e.data());
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    o.seconds = clock.nsecsElapsed() / 1e9;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.peakMiB = usage.ru_maxrss / 1024.0;
    out.seek(0);
    err.seek(0);
    o.out = out.readAll();
    o.err = err.readAll();
    return o;
}

double figure(const QByteArray &output, const char *key)
{
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(QByteArray(key) + '='))
            return line.mid(qstrlen(key) + 1).toDouble();
    return NAN;
}

struct Series
{
    std::vector<double> v;
    double med() const
    {
        if (v.empty())
            return NAN;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    double lo() const { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }
    double hi() const { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }
};

struct Column
{
    QString title;
    QString error;
    double pictures = 0, payloadMiB = 0;
    Series check, checkPeak, raw, rawPeak, decode, reference;
    Series unchanged, full; // with a history: a run over the unchanged set, and a --full one
};

const std::map<QString, QString> kTitles = {{QStringLiteral("a"), QStringLiteral("A: 2,000 × 200 KiB")},
                                            {QStringLiteral("b"), QStringLiteral("B: 100,000 × 2 KiB")},
                                            {QStringLiteral("a2"), QStringLiteral("A2: 4,000 × 200 KiB")},
                                            {QStringLiteral("tiny"), QStringLiteral("tiny")}};

// "256M", "1G" or bytes, as orvane-check takes its limit; 0 when it is none of them.
qint64 sizeOf(const QString &text)
{
    QString digits = text.trimmed().toUpper();
    qint64 unit = 1;
    if (digits.endsWith(QLatin1Char('K')) || digits.endsWith(QLatin1Char('M')) || digits.endsWith(QLatin1Char('G'))) {
        unit = qint64(1) << (10 * (QStringLiteral("KMG").indexOf(digits.back()) + 1));
        digits.chop(1);
    }
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok && n > 0 ? n * unit : 0;
}

using Rows = std::vector<std::pair<QString, std::vector<QString>>>;

void printTable(const std::vector<QString> &titles, const Rows &rows)
{
    int labelWidth = 6;
    for (const auto &r : rows)
        labelWidth = qMax(labelWidth, int(r.first.size()));
    std::vector<int> widths;
    for (size_t i = 0; i < titles.size(); ++i) {
        int w = int(titles[i].size());
        for (const auto &r : rows)
            w = qMax(w, int(r.second[i].size()));
        widths.push_back(w);
    }
    auto print = [&](const QString &label, const std::vector<QString> &cells) {
        QString line = label.leftJustified(labelWidth + 2);
        for (size_t i = 0; i < cells.size(); ++i)
            line += cells[i].leftJustified(widths[i] + 2);
        std::printf("%s\n", line.trimmed().toUtf8().constData());
    };
    print(QStringLiteral("figure"), titles);
    for (const auto &r : rows)
        print(r.first, r.second);
}

QString cell(const Series &s, const char *unit)
{
    if (s.v.empty())
        return QStringLiteral("n/a");
    return QStringLiteral("%1 %2 (%3–%4)").arg(s.med(), 0, 'f', 3).arg(QLatin1String(unit)).arg(s.lo(), 0, 'f', 3).arg(s.hi(), 0, 'f', 3);
}

Outcome loadSet(const RunnerOptions &options, const QString &set)
{
    return spawn({QDir(binDir).filePath(QStringLiteral("orvane-benchdata")), QStringLiteral("--socket"), options.socket,
                  QStringLiteral("--set"), set, QStringLiteral("--password"), options.password},
                 {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
}

Outcome readRaw(const RunnerOptions &options, const QString &database)
{
    return spawn({QDir(binDir).filePath(QStringLiteral("orvane-bench-raw")), QStringLiteral("--port"), options.port,
                  QStringLiteral("--database"), database, QStringLiteral("--password"), options.password});
}

// The slope: orvane-check under one memory limit on tables of 1, 2 and 4 times that limit, on
// the benchmark's schema (an index that begins with hn) and on a table keyed only by an
// auto-increment id. A check whose ranges cost in proportion to the table takes the same time
// per GB at every size; the raw read of the same table beside it shows what the server itself
// adds as the table grows.
constexpr qint64 kSlopePicture = 200 * 1024;

struct SlopeColumn
{
    QString title, database, error;
    bool idKeyed = false;
    double factor = 1;
    qint64 pictures = 0;
    Series check, checkPeak, raw, rawPeak;
    Series serverRows; // rows the server read for one check, per picture
    qint64 checkedRows = -1, decodable = -1; // from orvane-check's summary of the patient list
    double gigabytes() const { return double(pictures * kSlopePicture) / 1e9; }
    Series perGB(const Series &s) const
    {
        Series out;
        for (double v : s.v)
            out.v.push_back(v / gigabytes());
        return out;
    }
};

// "... orvane-check: patient: 1311 rows: 1200 fine, ..., 111 stored size differs; ...": the rows
// and those whose picture decoded (fine, or fine with another size stored beside it).
void readSummary(const QByteArray &log, SlopeColumn &col)
{
    static const QRegularExpression line(QStringLiteral("(?:^|: )patient: (\\d+) rows: ([^;\\n]*)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(log));
    if (!m.hasMatch())
        return;
    col.checkedRows = m.captured(1).toLongLong();
    col.decodable = 0;
    for (const char *word : {"fine", "stored size differs"}) {
        const QRegularExpression count(QStringLiteral("(\\d+) %1(,|$)").arg(QLatin1String(word)));
        if (const QRegularExpressionMatch c = count.match(m.captured(2)); c.hasMatch())
            col.decodable += c.captured(1).toLongLong();
    }
}

// Largest over smallest of a figure per GB (per picture when `perPicture`: the same thing, the
// pictures being all of one size) across one schema's tables.
QString slopeCell(const std::vector<const SlopeColumn *> &group, Series SlopeColumn::*which, double target, bool perPicture = false)
{
    double lo = INFINITY, hi = 0;
    for (const SlopeColumn *c : group) {
        if (!c->error.isEmpty() || (c->*which).v.empty())
            return QStringLiteral("n/a");
        const double perGB = perPicture ? (c->*which).med() : c->perGB(c->*which).med();
        lo = qMin(lo, perGB);
        hi = qMax(hi, perGB);
    }
    if (group.size() < 2 || !(lo > 0))
        return QStringLiteral("n/a");
    const double ratio = hi / lo;
    if (target <= 0)
        return QString::number(ratio, 'f', 2);
    return ratio <= target ? QStringLiteral("%1 pass").arg(ratio, 0, 'f', 2)
                           : QStringLiteral("%1 SHORT %2%").arg(ratio, 0, 'f', 2).arg(qRound((ratio / target - 1) * 100));
}

// A statement of the server's administrator, over the socket; its answer without headers.
Outcome serverSql(const RunnerOptions &options, const QString &sql)
{
    return spawn({QStringLiteral("mariadb"), QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + options.socket,
                  QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B"), QStringLiteral("-e"), sql});
}

// The rows the server's tables have handed over since it started: what a run made it read,
// whatever the disk and the machine's load did to its time.
qint64 rowsRead(const RunnerOptions &options)
{
    const Outcome o = serverSql(options, QStringLiteral("SHOW GLOBAL STATUS LIKE 'Rows_read'"));
    const QList<QByteArray> fields = o.out.trimmed().split('\t');
    return o.status == 0 && fields.size() == 2 ? fields[1].toLongLong() : -1;
}

qint64 bufferPool(const RunnerOptions &options)
{
    const Outcome o = serverSql(options, QStringLiteral("SELECT @@innodb_buffer_pool_size"));
    return o.status == 0 ? o.out.trimmed().toLongLong() : 0;
}

// `cache` is the server's InnoDB buffer pool for these runs (0: as it is). A range that the
// server can only find by scanning the table costs a pass over what the cache does not hold,
// so the slope shows where the table is larger than the cache, as a clinic's picture table is.
bool runSlope(const RunnerOptions &options, const QString &checker, qint64 limit, const QList<double> &factors, qint64 cache)
{
    const qint64 poolBefore = bufferPool(options);
    if (cache > 0) {
        const Outcome set = serverSql(options, QStringLiteral("SET GLOBAL innodb_buffer_pool_size = %1").arg(cache));
        if (set.status != 0) {
            std::fprintf(stderr, "cannot set the server's buffer pool: %s\n", set.err.constData());
            return false;
        }
    }
    const qint64 pool = bufferPool(options);
    const QString limitText = QStringLiteral("%1M").arg(limit / (1024 * 1024));
    const double limitMiB = double(limit) / (1024 * 1024);
    std::vector<SlopeColumn> columns;
    for (const bool idKeyed : {false, true})
        for (const double f : factors) {
            SlopeColumn col;
            col.idKeyed = idKeyed;
            col.factor = f;
            col.pictures = qMax<qint64>(2, qRound64(f * double(limit) / double(kSlopePicture)));
            const QString set = QStringLiteral("slope%1%2").arg(col.pictures).arg(idKeyed ? QStringLiteral("_id") : QString());
            col.database = QStringLiteral("bench_") + set;
            col.title = QStringLiteral("%1 × %2 MiB, %3").arg(f).arg(limitMiB).arg(idKeyed ? QStringLiteral("id only") : QStringLiteral("index on hn"));
            std::fprintf(stderr, "data set %s: loading if missing...\n", qPrintable(set));
            if (const Outcome load = loadSet(options, set); load.status != 0)
                col.error = QStringLiteral("loading failed: ") + QString::fromLocal8Bit(load.err).trimmed();
            columns.push_back(col);
        }

    const QStringList environment = {QStringLiteral("ORVANE_PASSWORD=") + options.password};
    for (SlopeColumn &col : columns) {
        if (!col.error.isEmpty())
            continue;
        const QStringList command = {checker, QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                     options.port, QStringLiteral("--database"), col.database, QStringLiteral("--user"),
                                     QStringLiteral("sa"), QStringLiteral("--report"), QStringLiteral("/dev/null"),
                                     QStringLiteral("--memory-limit"), limitText};
        // One check untimed, so that every timed run meets the server's cache as the one before
        // left it: the check reads each page twice (its keys, then its ranges), which is what
        // keeps a page in InnoDB's cache, where one read would pass through.
        if (const Outcome warm = spawn(command, environment); warm.status != 0 && warm.status != 1) {
            col.error = QStringLiteral("orvane-check failed: ") + QString::fromLocal8Bit(warm.err).trimmed();
            continue;
        }
        for (int r = 0; r < options.runs; ++r) {
            const qint64 rowsBefore = rowsRead(options);
            const Outcome c = spawn(command, environment);
            if (c.status != 0 && c.status != 1) {
                col.error = QStringLiteral("orvane-check failed: ") + QString::fromLocal8Bit(c.err).trimmed();
                break;
            }
            if (const qint64 rowsAfter = rowsRead(options); rowsBefore >= 0 && rowsAfter >= rowsBefore)
                col.serverRows.v.push_back(double(rowsAfter - rowsBefore) / double(col.pictures));
            readSummary(c.err, col);
            col.check.v.push_back(c.seconds);
            col.checkPeak.v.push_back(c.peakMiB);
            const Outcome raw = readRaw(options, col.database);
            if (raw.status != 0) {
                col.error = QStringLiteral("orvane-bench-raw failed: ") + QString::fromLocal8Bit(raw.err).trimmed();
                break;
            }
            col.raw.v.push_back(figure(raw.out, "seconds"));
            col.rawPeak.v.push_back(raw.peakMiB);
            std::fprintf(stderr, "%s run %d: check %.3f s (peak %.0f MiB), raw %.3f s\n", qPrintable(col.database), r + 1,
                         c.seconds, c.peakMiB, col.raw.v.back());
        }
    }

    Rows rows;
    auto add = [&](const QString &label, const std::function<QString(const SlopeColumn &)> &f) {
        std::vector<QString> cells;
        for (const SlopeColumn &c : columns)
            cells.push_back(c.error.isEmpty() ? f(c) : QStringLiteral("failed"));
        rows.emplace_back(label, cells);
    };
    auto peak = [limitMiB](const Series &s) {
        if (s.v.empty())
            return QStringLiteral("n/a");
        return QStringLiteral("%1 MiB = %2 × limit").arg(s.hi(), 0, 'f', 1).arg(s.hi() / limitMiB, 0, 'f', 2);
    };
    add(QStringLiteral("pictures of 200 KiB"), [](const SlopeColumn &c) { return QString::number(c.pictures); });
    add(QStringLiteral("server's InnoDB buffer pool"), [pool](const SlopeColumn &c) {
        return QStringLiteral("%1 MiB = %2 × table").arg(double(pool) / (1024 * 1024), 0, 'f', 0)
            .arg(double(pool) / double(c.pictures * kSlopePicture), 0, 'f', 2);
    });
    add(QStringLiteral("picture payload"), [](const SlopeColumn &c) {
        return QStringLiteral("%1 MiB = %2 GB").arg(double(c.pictures * kSlopePicture) / (1024 * 1024), 0, 'f', 1).arg(c.gigabytes(), 0, 'f', 3);
    });
    add(QStringLiteral("(e) orvane-check --memory-limit %1").arg(limitText), [](const SlopeColumn &c) { return cell(c.check, "s"); });
    add(QStringLiteral("(e) per GB of pictures"), [](const SlopeColumn &c) { return cell(c.perGB(c.check), "s/GB"); });
    add(QStringLiteral("(b) libmariadb read, same table"), [](const SlopeColumn &c) { return cell(c.raw, "s"); });
    add(QStringLiteral("(b) per GB of pictures"), [](const SlopeColumn &c) { return cell(c.perGB(c.raw), "s/GB"); });
    add(QStringLiteral("ratio (e)/(b)"), [](const SlopeColumn &c) {
        return c.check.v.empty() ? QStringLiteral("n/a") : QString::number(c.check.med() / c.raw.med(), 'f', 2);
    });
    add(QStringLiteral("(e) rows the server read, per picture"), [](const SlopeColumn &c) {
        return c.serverRows.v.empty() ? QStringLiteral("n/a") : QString::number(c.serverRows.med(), 'f', 1);
    });
    add(QStringLiteral("(e) pictures that decode"), [](const SlopeColumn &c) {
        if (c.checkedRows < 0)
            return QStringLiteral("n/a");
        return QStringLiteral("%1 of %2 rows%3").arg(c.decodable).arg(c.checkedRows)
            .arg(c.decodable == c.pictures && c.checkedRows == c.pictures ? QString() : QStringLiteral(" WRONG"));
    });
    add(QStringLiteral("peak RSS (e), highest of the runs"), [&](const SlopeColumn &c) { return peak(c.checkPeak); });
    add(QStringLiteral("peak RSS (b), holds the table"), [&](const SlopeColumn &c) { return peak(c.rawPeak); });
    std::vector<QString> titles;
    for (const SlopeColumn &c : columns)
        titles.push_back(c.title);
    printTable(titles, rows);

    // Largest over smallest time per GB, for each schema.
    std::vector<const SlopeColumn *> withIndex, idOnly;
    for (const SlopeColumn &c : columns)
        (c.idKeyed ? idOnly : withIndex).push_back(&c);
    QStringList sizes;
    for (const double f : factors)
        sizes << QString::number(f);
    std::printf("\n");
    Rows slope;
    slope.emplace_back(QStringLiteral("(e) orvane-check: largest ÷ smallest time per GB"),
                       std::vector<QString>{slopeCell(withIndex, &SlopeColumn::check, 1.3), slopeCell(idOnly, &SlopeColumn::check, 1.3),
                                            QStringLiteral("<= 1.30")});
    slope.emplace_back(QStringLiteral("(e) rows the server read per picture, largest ÷ smallest"),
                       std::vector<QString>{slopeCell(withIndex, &SlopeColumn::serverRows, 0, true),
                                            slopeCell(idOnly, &SlopeColumn::serverRows, 0, true), QStringLiteral("1.00 when in proportion")});
    slope.emplace_back(QStringLiteral("(b) libmariadb: largest ÷ smallest time per GB"),
                       std::vector<QString>{slopeCell(withIndex, &SlopeColumn::raw, 0), slopeCell(idOnly, &SlopeColumn::raw, 0), QString()});
    printTable({QStringLiteral("index on hn"), QStringLiteral("id only"), QStringLiteral("target")}, slope);
    bool failed = false;
    for (const SlopeColumn &c : columns)
        if (!c.error.isEmpty()) {
            std::printf("%s: %s\n", qPrintable(c.title), qPrintable(c.error));
            failed = true;
        }
    std::printf("(slope: tables of %s × the memory limit %s, the server's buffer pool %.0f MiB; %d runs each after one "
                "untimed check, medians and ranges; GB = 10^9 bytes of pictures; peak RSS from wait4)\n",
                qPrintable(sizes.join(QStringLiteral(", "))), qPrintable(limitText), double(pool) / (1024 * 1024), options.runs);
    if (cache > 0 && poolBefore > 0)
        serverSql(options, QStringLiteral("SET GLOBAL innodb_buffer_pool_size = %1").arg(poolBefore));
    return !failed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    binDir = QCoreApplication::applicationDirPath();
    const RunnerOptions options = runnerOptions(app.arguments(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a2")});
    const QString work = options.others.value(QStringLiteral("--work"));
    if (options.socket.isEmpty() || options.port.isEmpty() || work.isEmpty()) {
        std::fprintf(stderr, "usage: orvane-bench-check --socket PATH --port P --work DIR [--password PW] [--sets a,b,a2] [--runs N] "
                             "[--slope LIMIT [--slope-factors 1,2,4] [--slope-cache SIZE|keep]]\n");
        return 2;
    }
    const QString checker = QDir(binDir).filePath(QStringLiteral("../check/orvane-check"));
    const int cores = QThread::idealThreadCount();

    // --slope LIMIT: orvane-check's time per GB on tables of 1, 2 and 4 times LIMIT
    // (--slope-factors), alone unless --sets names sets too.
    qint64 slopeLimit = 0, slopeCache = 0;
    QList<double> slopeFactors;
    if (options.others.contains(QStringLiteral("--slope"))) {
        slopeLimit = sizeOf(options.others.value(QStringLiteral("--slope")));
        for (const QString &f : options.others.value(QStringLiteral("--slope-factors"), QStringLiteral("1,2,4")).split(QLatin1Char(',')))
            if (const double v = f.toDouble(); v > 0)
                slopeFactors << v;
        // The server's cache: the limit unless told, or "keep" to leave it as it is.
        const QString cache = options.others.value(QStringLiteral("--slope-cache"));
        // Half the limit by default, so that even the smallest table is not wholly in the cache
        // (then its second pass would cost nothing and its time per GB would say little).
        slopeCache = cache == QLatin1String("keep") ? 0 : cache.isEmpty() ? slopeLimit / 2 : sizeOf(cache);
        if (slopeLimit < 48LL * 1024 * 1024 || slopeFactors.isEmpty() || (cache != QLatin1String("keep") && slopeCache <= 0)) {
            std::fprintf(stderr, "--slope takes orvane-check's memory limit, at least 48M, such as 256M; --slope-factors "
                                 "positive numbers such as 1,2,4; --slope-cache a size or keep\n");
            return 2;
        }
    }
    const bool setsAsked = slopeLimit == 0 || app.arguments().contains(QStringLiteral("--sets"));

    std::vector<Column> columns;
    for (const QString &set : setsAsked ? options.sets : QStringList()) {
        Column col;
        col.title = kTitles.count(set) ? kTitles.at(set) : set;
        const QString database = QStringLiteral("bench_") + set;
        std::fprintf(stderr, "data set %s: loading if missing...\n", qPrintable(set));
        Outcome load = spawn({QDir(binDir).filePath(QStringLiteral("orvane-benchdata")), QStringLiteral("--socket"), options.socket,
                              QStringLiteral("--set"), set, QStringLiteral("--password"), options.password},
                             {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        if (load.status != 0) {
            col.error = QStringLiteral("loading failed: ") + QString::fromLocal8Bit(load.err).trimmed();
            columns.push_back(col);
            continue;
        }
        // The pictures as files, once per set and load.
        const QString folder = QDir(work).filePath(QStringLiteral("pictures-") + set);
        const QString stamp = QDir(folder).filePath(QStringLiteral(".loaded"));
        QFile stampFile(stamp);
        const bool fresh = load.out.contains("loaded") || !stampFile.exists();
        if (fresh) {
            QDir(folder).removeRecursively();
            const Outcome ex = spawn({QDir(binDir).filePath(QStringLiteral("orvane-bench-extract")), QStringLiteral("--port"), options.port,
                                      QStringLiteral("--database"), database, QStringLiteral("--password"), options.password,
                                      QStringLiteral("--out"), folder});
            if (ex.status != 0) {
                col.error = QStringLiteral("extracting failed: ") + QString::fromLocal8Bit(ex.err).trimmed();
                columns.push_back(col);
                continue;
            }
            if (stampFile.open(QIODevice::WriteOnly))
                stampFile.close();
        }
        qint64 bytes = 0;
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
        for (const QFileInfo &f : files)
            bytes += f.size();
        col.pictures = double(files.size());
        col.payloadMiB = double(bytes) / (1024.0 * 1024.0);

        const QStringList checkCommand = {checker, QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                          options.port, QStringLiteral("--database"), database, QStringLiteral("--user"),
                                          QStringLiteral("sa"), QStringLiteral("--report"), QStringLiteral("/dev/null")};
        const QStringList environment = {QStringLiteral("ORVANE_PASSWORD=") + options.password};
        // A history of the set as it is, made once before the timed runs.
        const QString history = QDir(work).filePath(QStringLiteral("history-") + set + QStringLiteral(".sqlite"));
        QFile::remove(history);
        const QStringList withHistory = checkCommand + QStringList{QStringLiteral("--history"), history};
        if (const Outcome h = spawn(withHistory, environment); h.status != 0 && h.status != 1) {
            col.error = QStringLiteral("orvane-check --history failed: ") + QString::fromLocal8Bit(h.err).trimmed();
            columns.push_back(col);
            continue;
        }
        for (int r = 0; r < options.runs; ++r) {
            // Interleaved, so that a slow moment of the machine falls on all of them alike.
            const Outcome c = spawn(checkCommand, environment);
            if (c.status != 0 && c.status != 1) {
                col.error = QStringLiteral("orvane-check failed: ") + QString::fromLocal8Bit(c.err).trimmed();
                break;
            }
            col.check.v.push_back(c.seconds);
            col.checkPeak.v.push_back(c.peakMiB);

            const Outcome raw = spawn({QDir(binDir).filePath(QStringLiteral("orvane-bench-raw")), QStringLiteral("--port"), options.port,
                                       QStringLiteral("--database"), database, QStringLiteral("--password"), options.password});
            if (raw.status != 0) {
                col.error = QStringLiteral("orvane-bench-raw failed: ") + QString::fromLocal8Bit(raw.err).trimmed();
                break;
            }
            col.raw.v.push_back(figure(raw.out, "seconds"));
            col.rawPeak.v.push_back(raw.peakMiB);

            const QString script = QStringLiteral(
                "find \"$1\" -name '*.jpg' -print0 | xargs -0 -P \"$2\" -n 64 sh -c "
                "'for f; do djpeg -scale 1/8 -outfile /dev/null \"$f\" || echo \"$f\"; done' _");
            const Outcome d = spawn({QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), folder,
                                     QString::number(cores)});
            if (d.status != 0) {
                col.error = QStringLiteral("djpeg failed: ") + QString::fromLocal8Bit(d.err).trimmed();
                break;
            }
            col.decode.v.push_back(d.seconds);
            col.reference.v.push_back(col.raw.v.back() + d.seconds);

            const Outcome unchanged = spawn(withHistory, environment);
            const Outcome full = spawn(withHistory + QStringList{QStringLiteral("--full")}, environment);
            if ((unchanged.status != 0 && unchanged.status != 1) || (full.status != 0 && full.status != 1)) {
                col.error = QStringLiteral("orvane-check --history failed: ")
                          + QString::fromLocal8Bit(unchanged.err + full.err).trimmed();
                break;
            }
            col.unchanged.v.push_back(unchanged.seconds);
            col.full.v.push_back(full.seconds);
            std::fprintf(stderr, "%s run %d: check %.3f s, raw %.3f s, djpeg %.3f s, unchanged %.3f s, full %.3f s\n",
                         qPrintable(set), r + 1, c.seconds, col.raw.v.back(), d.seconds, unchanged.seconds, full.seconds);
        }
        columns.push_back(col);
    }

    auto rates = [](const Column &c, const Series &s) {
        if (s.v.empty())
            return QStringLiteral("n/a");
        return QStringLiteral("%1 MB/s, %2 pictures/s")
            .arg(c.payloadMiB * 1024 * 1024 / 1e6 / s.med(), 0, 'f', 1)
            .arg(c.pictures / s.med(), 0, 'f', 0);
    };
    std::vector<std::pair<QString, std::vector<QString>>> rows;
    auto add = [&](const QString &label, const std::function<QString(const Column &)> &f) {
        std::vector<QString> cells;
        for (const Column &c : columns)
            cells.push_back(c.error.isEmpty() ? f(c) : QStringLiteral("failed"));
        rows.emplace_back(label, cells);
    };
    add(QStringLiteral("pictures"), [](const Column &c) { return QString::number(c.pictures, 'f', 0); });
    add(QStringLiteral("picture payload"), [](const Column &c) { return QStringLiteral("%1 MiB").arg(c.payloadMiB, 0, 'f', 1); });
    add(QStringLiteral("(e) orvane-check, whole run"), [&](const Column &c) { return cell(c.check, "s"); });
    add(QStringLiteral("(e) throughput"), [&](const Column &c) { return rates(c, c.check); });
    add(QStringLiteral("(b) libmariadb read"), [&](const Column &c) { return cell(c.raw, "s"); });
    add(QStringLiteral("(f) djpeg -scale 1/8, %1 processes").arg(cores), [&](const Column &c) { return cell(c.decode, "s"); });
    add(QStringLiteral("(b)+(f) reference"), [&](const Column &c) { return cell(c.reference, "s"); });
    add(QStringLiteral("(b)+(f) throughput"), [&](const Column &c) { return rates(c, c.reference); });
    add(QStringLiteral("ratio (e)/((b)+(f))"), [](const Column &c) {
        return c.check.v.empty() ? QStringLiteral("n/a") : QString::number(c.check.med() / c.reference.med(), 'f', 2);
    });
    add(QStringLiteral("(g) --history, nothing changed"), [&](const Column &c) { return cell(c.unchanged, "s"); });
    add(QStringLiteral("(h) --history --full"), [&](const Column &c) { return cell(c.full, "s"); });
    add(QStringLiteral("ratio (g)/(h)"), [](const Column &c) {
        return c.unchanged.v.empty() ? QStringLiteral("n/a") : QString::number(c.unchanged.med() / c.full.med(), 'f', 3);
    });
    add(QStringLiteral("peak RSS (e), limit 256 MiB"), [](const Column &c) {
        return c.checkPeak.v.empty() ? QStringLiteral("n/a") : QStringLiteral("%1 MiB").arg(c.checkPeak.med(), 0, 'f', 1);
    });
    add(QStringLiteral("peak RSS (b), holds both lists"), [](const Column &c) {
        return c.rawPeak.v.empty() ? QStringLiteral("n/a") : QStringLiteral("%1 MiB").arg(c.rawPeak.med(), 0, 'f', 1);
    });

    std::vector<QString> titles;
    for (const Column &c : columns)
        titles.push_back(c.title);
    if (setsAsked)
        printTable(titles, rows);
    for (const Column &c : columns)
        if (!c.error.isEmpty())
            std::printf("%s: %s\n", qPrintable(c.title), qPrintable(c.error));
    bool failed = false;
    if (setsAsked) {
        std::printf("(%d runs each, medians and ranges; peak RSS from wait4)\n", options.runs);
        for (const Column &c : columns)
            failed = failed || !c.error.isEmpty();
    }
    if (slopeLimit > 0) {
        if (setsAsked)
            std::printf("\n");
        failed = !runSlope(options, checker, slopeLimit, slopeFactors, slopeCache) || failed;
    }
    return failed ? 1 : 0;
}
