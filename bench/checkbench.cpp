// The checker's benchmark: orvane-check on data sets A, B and A2 (twice A), each run as a process
// of its own whose peak memory the kernel reports, beside a reference made of independent parts
// doing the same work in the same run: the raw libmariadb read of the lists (orvane-bench-raw)
// plus djpeg -scale 1/8 over the same pictures, written to files once, on a process per core;
// and with a history of the set, a run over the unchanged set beside a --full one.
//   orvane-bench-check --socket PATH --port P --work DIR [--password PW] [--sets a,b,a2] [--runs N]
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    binDir = QCoreApplication::applicationDirPath();
    const RunnerOptions options = runnerOptions(app.arguments(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a2")});
    const QString work = options.others.value(QStringLiteral("--work"));
    if (options.socket.isEmpty() || options.port.isEmpty() || work.isEmpty()) {
        std::fprintf(stderr, "usage: orvane-bench-check --socket PATH --port P --work DIR [--password PW] [--sets a,b,a2] [--runs N]\n");
        return 2;
    }
    const QString checker = QDir(binDir).filePath(QStringLiteral("../check/orvane-check"));
    const int cores = QThread::idealThreadCount();

    std::vector<Column> columns;
    for (const QString &set : options.sets) {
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

    auto cell = [](const Series &s, const char *unit) {
        if (s.v.empty())
            return QStringLiteral("n/a");
        return QStringLiteral("%1 %2 (%3–%4)").arg(s.med(), 0, 'f', 3).arg(QLatin1String(unit)).arg(s.lo(), 0, 'f', 3).arg(s.hi(), 0, 'f', 3);
    };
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

    int labelWidth = 6;
    for (const auto &r : rows)
        labelWidth = qMax(labelWidth, int(r.first.size()));
    std::vector<int> widths;
    for (size_t i = 0; i < columns.size(); ++i) {
        int w = int(columns[i].title.size());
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
    std::vector<QString> titles;
    for (const Column &c : columns)
        titles.push_back(c.title);
    print(QStringLiteral("figure"), titles);
    for (const auto &r : rows)
        print(r.first, r.second);
    for (const Column &c : columns)
        if (!c.error.isEmpty())
            std::printf("%s: %s\n", qPrintable(c.title), qPrintable(c.error));
    std::printf("(%d runs each, medians and ranges; peak RSS from wait4)\n", options.runs);
    bool failed = false;
    for (const Column &c : columns)
        failed = failed || !c.error.isEmpty();
    return failed ? 1 : 0;
}
