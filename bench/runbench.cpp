// Runs the benchmark: loads the data sets when missing, then times the window's Show (a), the
// raw libmariadb reader (b) and the plain ODBC reader (c), each as a process of its own so that
// its peak memory is its own, several times over, interleaved, and prints one table.
//   orvane-bench --socket PATH --port P [--password PW] [--sets a,b,c,a_id,b_id,c_id,m] [--runs N]
//                [--moves N] [--shows N] [--display :N] [--readers a,d] [--work DIR]
// Each window run is a new process that presses Show once (the fresh window, as a user meets
// it) and then --shows - 1 times more (a later Show of the same window).
// With --display the window also runs on that X display (a'), and on set A as a screen reader's
// user meets it (a"): the accessibility bridge on, a client on the AT-SPI bus (atspi-run.sh).
// The check's references (f, g) run over the set's pictures as files, written once per set to
// DIR/pictures-SET (a temporary folder without --work); a set and its _id twin share them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "bench/runoptions.h"

namespace {

using Figures = std::map<QString, double>;

// One way of reading a data set: a program, its extra arguments and the conditions it runs under.
// The list in `main` fills these by position, so the field order matters: the batch readers write
// four empty braces for `extra`, `display`, `wrapper` and `shape` to reach `pictures`.
struct Reader
{
    // Also the index into a column's `series`, `counts` and `skipped`, and the word `--readers`
    // takes.
    QString key;     // a, ax, as, b, c, c2, d, e
    QString label;
    QString program;
    QStringList extra;
    QString display = {}; // an X display to run on instead of offscreen
    QString wrapper = {}; // a script in the programs' folder that runs the program
    QString shape = {};   // runs only on the sets of this shape, when set
    QString pictures = {}; // batchref.sh's mode: runs over the set's pictures as files
};

// What a wrapper's exit status 3 means: what it needs is not there, and the reader is left out.
constexpr int kSkipped = 3;

// Ties a set's name, as given to `--sets`, to the heading of its column.
struct SetInfo
{
    QString name;
    QString title;
};

// Only headings come from here. A set that is not listed still runs, with its bare name as the
// heading.
const SetInfo kSetInfo[] = {
    {QStringLiteral("a"), QStringLiteral("A: 2,000 pictures of 200 KiB")},
    {QStringLiteral("b"), QStringLiteral("B: 100,000 pictures of 2 KiB")},
    {QStringLiteral("c"), QStringLiteral("C: 100,000 persons, no picture")},
    {QStringLiteral("m"), QStringLiteral("M: 1,000,000 pictures of 2 KiB")},
    {QStringLiteral("d"), QStringLiteral("D: 2,000 damaged PNGs of 200 KiB claiming 2000 x 1500")},
    {QStringLiteral("e"), QStringLiteral("E: one picture of 1,000 MiB")},
    {QStringLiteral("tiny"), QStringLiteral("tiny")},
    {QStringLiteral("a_id"), QStringLiteral("A keyed by id")},
    {QStringLiteral("b_id"), QStringLiteral("B keyed by id")},
    {QStringLiteral("c_id"), QStringLiteral("C keyed by id")},
    {QStringLiteral("m_id"), QStringLiteral("M keyed by id")},
    {QStringLiteral("tiny_id"), QStringLiteral("tiny keyed by id")},
};

// The set's shape without its schema: "b_id" is B.
QString shapeOf(const QString &set)
{
    // The suffix is three characters long, and other names come back unchanged. Time targets, the
    // million-picture skip and the picture folder go by this shape, so a twin is treated as its
    // plain set.
    return set.endsWith(QLatin1String("_id")) ? set.chopped(3) : set;
}

// Set at the start of `main`, before the first `runProgram`, which looks for programs and wrappers
// in this folder and not in PATH.
QString binDir;

// Runs one program to its end and returns the figures it printed. There are three outcomes:
// figures; an empty map with `*skipped` set; or an empty map with `*error` set. `error` must not
// be null. It is left alone on success, so a caller that tests it has to start with an empty
// string, and an earlier failure stays in it.
Figures runProgram(const QString &program, const QStringList &args, QString *error, const QString &display = {},
                   const QString &wrapper = {}, QString *skipped = nullptr)
{
    QProcess p;
    // Figures come on stdout and messages on stderr; merged, a message containing '=' could be
    // read as a figure.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // Without a display the child inherits this process's environment as it is.
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
    }
    // With a wrapper it is the wrapper that is started, and it gets the program's full path as its
    // first argument, ahead of the program's own.
    if (wrapper.isEmpty())
        p.start(QDir(binDir).filePath(program), args);
    else
        p.start(QDir(binDir).filePath(wrapper), QStringList{QDir(binDir).filePath(program)} + args);
    Figures f;
    // False when the program did not start, crashed or was still running after an hour. In that
    // last case the `QProcess` destructor kills it on return.
    const bool ended = p.waitForFinished(3600 * 1000) && p.exitStatus() == QProcess::NormalExit;
    // A skip only for callers that pass `skipped`; for the others status 3 is a failure like the
    // rest. The last line on stderr becomes the reason, and a wrapper has to print one, because
    // `main` recognises a skip by that text.
    if (ended && skipped && p.exitCode() == kSkipped) {
        *skipped = QString::fromLocal8Bit(p.readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
        return f;
    }
    if (!ended || p.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2%3")
                     .arg(program, QString::fromLocal8Bit(p.readAllStandardError()).trimmed(), p.errorString());
        return f;
    }
    // `seconds=1.25` becomes f["seconds"] = 1.25. Lines without '=' or with nothing before it are
    // passed over, a value that is not a number becomes 0, and a repeated key keeps its last
    // value. Counts and byte sums become doubles too, exact up to 2^53; 1,000 MiB of 0xFF bytes
    // sum to about 2.7e11, far below that.
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            f[QString::fromLatin1(line.left(eq))] = line.mid(eq + 1).toDouble();
    }
    return f;
}

// The set's pictures as files, written by orvane-bench-extract into DIR/pictures-SHAPE and
// written again when the set's stamp in its database changes; a set and its _id twin hold the
// same pictures (only their keys and order differ), so they share one folder.
struct PictureFolder
{
    // A non-empty `error` means that the counts below were not taken.
    QString path, error;
    qint64 jpegs = 0, pngs = 0, others = 0;
};

// Asks the server for the set's stamp, compares it with the one kept beside the files, has the
// pictures written again when they differ, and counts what is there. A failure at any step returns
// early with `error` set, and `main` then gives up on the set.
PictureFolder extractPictures(const RunnerOptions &options, const QString &work, const QString &set, const QString &shape)
{
    PictureFolder out;
    out.path = QDir(work).filePath(QStringLiteral("pictures-") + shape);
    QProcess q;
    // The `mariadb` client is found through PATH, unlike the benchmark's own programs. `-N` and
    // `-B` leave the bare value, without column name or table frame, so that the output can be
    // compared as it is.
    q.start(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + options.socket,
                                        QStringLiteral("-uroot"), QStringLiteral("-N"), QStringLiteral("-B"), QStringLiteral("-e"),
                                        QStringLiteral("SELECT stamp FROM bench_%1.bench_info").arg(set)});
    if (!q.waitForFinished(60 * 1000) || q.exitStatus() != QProcess::NormalExit || q.exitCode() != 0) {
        out.error = QStringLiteral("reading the set's stamp failed: ") + QString::fromLocal8Bit(q.readAllStandardError()).trimmed()
                  + q.errorString();
        return out;
    }
    // The twin's stamp is the plain one with ":id" after it. Cut off, the two compare equal; kept,
    // a run over `a` and `a_id` would write the shared folder twice.
    QByteArray stamp = q.readAllStandardOutput().trimmed();
    if (stamp.endsWith(":id"))
        stamp.chop(3);
    QFile stampFile(QDir(out.path).filePath(QStringLiteral(".loaded")));
    // A stamp file that cannot be opened counts as a difference, so a new folder and an outdated
    // one take the same path.
    const bool current = stampFile.open(QIODevice::ReadOnly) && stampFile.readAll() == stamp;
    // The same object is opened for writing further down, and a `QFile` that is still open refuses
    // a second `open`.
    stampFile.close();
    if (!current) {
        std::fprintf(stderr, "data set %s: writing its pictures to %s...\n", qPrintable(set), qPrintable(out.path));
        // The whole folder goes, old stamp included, so pictures of an earlier load cannot be
        // counted with the new ones. Only the parent is made again here; the extractor makes the
        // folder itself.
        QDir(out.path).removeRecursively();
        if (!QDir().mkpath(work)) {
            out.error = QStringLiteral("cannot make the folder ") + work;
            return out;
        }
        QString error;
        runProgram(QStringLiteral("orvane-bench-extract"),
                   {QStringLiteral("--port"), options.port, QStringLiteral("--database"), QStringLiteral("bench_") + set,
                    QStringLiteral("--password"), options.password, QStringLiteral("--out"), out.path},
                   &error);
        // Returns before the stamp is written, so a half-filled folder is not taken for current by
        // the next run.
        if (!error.isEmpty()) {
            out.error = error;
            return out;
        }
        // Written last, as the mark that the folder is complete. The flush makes a full disk show
        // up here, while it can still be reported.
        if (!stampFile.open(QIODevice::WriteOnly) || stampFile.write(stamp) != stamp.size() || !stampFile.flush()) {
            out.error = QStringLiteral("cannot write %1: %2").arg(stampFile.fileName(), stampFile.errorString());
            return out;
        }
    }
    // Counted by file ending, as the extractor names each picture by its first bytes. The stamp
    // file is not counted: its name starts with a dot, and hidden files are listed only on
    // request.
    for (const QString &name : QDir(out.path).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
        (name.endsWith(QLatin1String(".jpg")) ? out.jpegs : name.endsWith(QLatin1String(".png")) ? out.pngs : out.others) += 1;
    return out;
}

// Takes a copy because it sorts. {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and no
// values give NaN, which `verdict` turns into "n/a".
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One figure of one reader on one set, a value per run. The extremes are NaN when there are none,
// as the median is.
struct Series
{
    std::vector<double> values;
    double med() const { return median(values); }
    double lo() const { return values.empty() ? NAN : *std::min_element(values.begin(), values.end()); }
    double hi() const { return values.empty() ? NAN : *std::max_element(values.begin(), values.end()); }
};

// Payload and memory are shown in these units, while the picture check's throughput uses megabytes
// of 10^6 bytes.
constexpr double kMiB = 1024.0 * 1024.0;

// One data set, and so one column of the table. `main` fills it during the runs and the rows only
// read it afterwards. A non-empty `error` makes the table's cells for this set read "failed".
struct Column
{
    QString title;
    QString set;
    std::map<QString, std::map<QString, Series>> series; // reader -> figure -> runs
    std::map<QString, Figures> counts;                   // rows/bytes/sum per reader, last run
    std::map<QString, QString> skipped;                  // readers left out, and why
    PictureFolder pictures;                              // the pictures as files, for (f) and (g)
    // Cleared when a counting reader differs from the raw reader. A set that fails before its runs
    // keeps `true`, and its `error` alone makes the exit status 1.
    bool same = true;
    QString error;

    // Median over the runs, or NaN when the reader or the figure is not there. NaN carries through
    // the divisions and fails each comparison, so rows can compute with it unchecked and leave the
    // answer to `verdict`.
    double m(const QString &reader, const QString &figure) const
    {
        auto r = series.find(reader);
        if (r == series.end())
            return NAN;
        auto f = r->second.find(figure);
        return f == r->second.end() ? NAN : f->second.med();
    }
    // Returns null where `m` gives NaN. The pointer leads into this column's map, so it is good
    // only while the column stays where it is; the rows ask for it after the vector of columns is
    // complete.
    const Series *s(const QString &reader, const QString &figure) const
    {
        auto r = series.find(reader);
        if (r == series.end())
            return nullptr;
        auto f = r->second.find(figure);
        return f == r->second.end() ? nullptr : &f->second;
    }
};

// The median first, then the fastest and the slowest run, as in "1.250 s [1.200-1.400]".
QString timeCell(const Series *s)
{
    if (!s || s->values.empty())
        return QStringLiteral("n/a");
    return QStringLiteral("%1 s [%2-%3]").arg(s->med(), 0, 'f', 3).arg(s->lo(), 0, 'f', 3).arg(s->hi(), 0, 'f', 3);
}

// The caller decides `pass`; `value` and `limit` only give the size of the miss, and NaN in either
// one wins over `pass`. A ratio of 1.2 against 0.8 reads "SHORT 50%". With `lowerIsBetter` false,
// 150 against 200 reads "SHORT 25%".
QString verdict(bool pass, double value, double limit, bool lowerIsBetter = true)
{
    if (std::isnan(value) || std::isnan(limit))
        return QStringLiteral("n/a");
    if (pass)
        return QStringLiteral("pass");
    const double by = lowerIsBetter ? (value / limit - 1) * 100 : (1 - value / limit) * 100;
    return QStringLiteral("SHORT %1%").arg(by, 0, 'f', 0);
}

// The widths are minimums: a longer label or cell is printed whole and pushes the rest of its line
// to the right.
void printRow(const QString &label, const QStringList &cells, const QString &target = {})
{
    QString line = label.leftJustified(30);
    for (const QString &c : cells)
        line += QLatin1String("  ") + c.leftJustified(27);
    if (!target.isEmpty())
        line += QLatin1String("  ") + target;
    std::printf("%s\n", line.trimmed().toUtf8().constData());
}

} // namespace

// Sets up the list of readers, then takes one set after another: load, pictures as files if a
// reader needs them, one untimed pass, the timed runs, and the comparison of totals. Printing
// starts only when the last set is done, with progress on stderr meanwhile. Exit status 2 means
// that the socket or the port was not given.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    binDir = QCoreApplication::applicationDirPath();
    const RunnerOptions options = runnerOptions(app.arguments(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                                                  QStringLiteral("a_id"), QStringLiteral("b_id"),
                                                                  QStringLiteral("c_id")});
    // Kept as text because it is handed on to the window's program.
    const QString moves = options.others.value(QStringLiteral("--moves"), QStringLiteral("30"));
    // Of the default three, one is the fresh Show and two are later ones. Where the number is
    // needed, `toInt()` gives 0 for a word that is not one, and the rows about later Shows are
    // then left out.
    const QString shows = options.others.value(QStringLiteral("--shows"), QStringLiteral("3"));
    const QString display = options.others.value(QStringLiteral("--display"));
    if (options.socket.isEmpty() || options.port.isEmpty()) {
        std::fprintf(stderr, "usage: orvane-bench --socket PATH --port P [--password PW] [--sets a,b,c] [--runs N]\n");
        return 2;
    }

    // Connector/ODBC's "no cache" option (OPTION bit 2^20): 3.1.15 ignores it and stores the
    // whole result at execute all the same; measured here for reference.
    std::vector<Reader> readers = {
        {QStringLiteral("a"), QStringLiteral("(a) fresh window Show, offscreen"), QStringLiteral("orvane-bench-show"),
         {QStringLiteral("--moves"), moves, QStringLiteral("--shows"), shows}, {}},
        {QStringLiteral("b"), QStringLiteral("(b) libmariadb store_result"), QStringLiteral("orvane-bench-raw"), {}, {}},
        {QStringLiteral("c"), QStringLiteral("(c) ODBC SQLGetData"), QStringLiteral("orvane-bench-odbc"), {}, {}},
        {QStringLiteral("c2"), QStringLiteral("(c') ODBC, no-cache option"), QStringLiteral("orvane-bench-odbc"),
         {QStringLiteral("--option"), QString::number(3 | (1 << 20))}, {}},
        {QStringLiteral("d"), QStringLiteral("(d) the lists' reader, no window"), QStringLiteral("orvane-bench-dataset"), {}, {}},
        // The picture check's reference: libjpeg-turbo's own djpeg on the same pictures.
        {QStringLiteral("e"), QStringLiteral("(e) djpeg -scale 1/8"), QStringLiteral("orvane-bench-djpeg"), {}, {}},
        // The same pictures as files, checked and decoded as a shell user would, on every core.
        {QStringLiteral("f"), QStringLiteral("(f) jpeginfo -c, pngcheck"), QStringLiteral("batchref.sh"), {}, {}, {}, {},
         QStringLiteral("check")},
        {QStringLiteral("g"), QStringLiteral("(g) djpeg, batched"), QStringLiteral("batchref.sh"), {}, {}, {}, {},
         QStringLiteral("djpeg")},
    };
    // The readers that read every value, and so must agree on what they read.
    QStringList counting = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("c2"),
                            QStringLiteral("d")};
    // Goes in right after (a), and has to be done before the next insertion, which counts on it:
    // the screen reader's entry goes to index 2 with a display and to index 1 without. Only this
    // one joins `counting`; the screen reader's run is not compared with the raw reader's totals.
    if (!display.isEmpty()) {
        readers.insert(readers.begin() + 1, {QStringLiteral("ax"), QStringLiteral("(a') fresh window Show, X11 (Xvfb)"),
                                             QStringLiteral("orvane-bench-show"),
                                             {QStringLiteral("--moves"), moves, QStringLiteral("--shows"), shows}, display});
        counting << QStringLiteral("ax");
    }
    // As a screen reader's user meets the window: on the X display, the accessibility bridge on
    // and a client on the AT-SPI bus hearing every event (atspi-run.sh), on set A.
    readers.insert(readers.begin() + (display.isEmpty() ? 1 : 2),
                   {QStringLiteral("as"), QStringLiteral("(a\") fresh window Show, screen reader"),
                    QStringLiteral("orvane-bench-show"), {QStringLiteral("--moves"), moves}, display,
                    QStringLiteral("atspi-run.sh"), QStringLiteral("a")});

    // --readers a,b,d: only these (the raw reader b always), for a quick look at one figure.
    const QString only = options.others.value(QStringLiteral("--readers"));
    // The raw reader is added because the ratios, the payload and the comparison of totals rest on
    // it. `counting` is cut down along with `readers`: a key left in it without a run would count
    // as zeros and make the sets differ.
    if (!only.isEmpty()) {
        const QStringList keep = only.split(QLatin1Char(',')) << QStringLiteral("b");
        std::erase_if(readers, [&](const Reader &r) { return !keep.contains(r.key); });
        counting.removeIf([&](const QString &k) { return !keep.contains(k); });
    }

    // Where the pictures are written as files: kept for the next run with --work.
    QTemporaryDir scratch;
    QString work = options.others.value(QStringLiteral("--work"));
    // The temporary folder is removed when `main` returns, so without `--work` the pictures are
    // written anew each time the benchmark is started.
    if (work.isEmpty())
        work = scratch.path();
    // Asked after `--readers` has been applied, so that leaving out (f) and (g) also saves writing
    // the files.
    const bool filesNeeded = std::any_of(readers.begin(), readers.end(), [](const Reader &r) { return !r.pictures.isEmpty(); });
    // At least 1, also where the number of cores is unknown; the batch size below divides by it.
    const int cores = QThread::idealThreadCount();

    // A set that fails is added too, so that its column stays in the table and its message can be
    // printed at the end.
    std::vector<Column> columns;
    for (const QString &set : options.sets) {
        Column col;
        col.title = set;
        col.set = set;
        for (const SetInfo &info : kSetInfo)
            if (info.name == set)
                col.title = info.title;
        // One string for the whole set, shared by the calls below.
        QString error;
        QElapsedTimer load;
        load.start();
        std::fprintf(stderr, "data set %s: loading if missing...\n", qPrintable(set));
        runProgram(QStringLiteral("orvane-benchdata"),
                   {QStringLiteral("--socket"), options.socket, QStringLiteral("--set"), set, QStringLiteral("--password"),
                    options.password},
                   &error);
        if (!error.isEmpty()) {
            col.error = error;
            columns.push_back(col);
            continue;
        }
        std::fprintf(stderr, "data set %s: ready after %.1f s\n", qPrintable(set), load.elapsed() / 1000.0);
        if (filesNeeded) {
            col.pictures = extractPictures(options, work, set, shapeOf(set));
            if (!col.pictures.error.isEmpty()) {
                col.error = col.pictures.error;
                columns.push_back(col);
                continue;
            }
        }
        // What the readers that connect to the server have in common; the batch readers replace it
        // with arguments of their own.
        const QStringList common = {QStringLiteral("--port"), options.port, QStringLiteral("--database"),
                                    QStringLiteral("bench_") + set, QStringLiteral("--password"), options.password};
        // One untimed pass so that every reader meets the same warm server.
        runProgram(QStringLiteral("orvane-bench-raw"), common, &error);
        // Within a run each reader has its turn before the next run begins, so a slow spell of the
        // machine falls on several readers and not on the runs of one.
        for (int run = 0; run < options.runs && col.error.isEmpty(); ++run) {
            for (size_t r = 0; r < readers.size(); ++r) {
                const Reader &reader = readers[r];
                // Passed over without an entry in `skipped`, which is why the table says "not run
                // on this set" here. Compared by shape, so `a_id` gets the screen reader's run as
                // well as `a`.
                if (!reader.shape.isEmpty() && shapeOf(set) != reader.shape)
                    continue;
                // A skip found in the first run holds for the later ones, so a wrapper that lacks
                // something is not started again.
                if (col.skipped.contains(reader.key))
                    continue;
                // A process per picture is an hour per run on a million of them; asked for by
                // name, it runs.
                if ((reader.key == QLatin1String("e") || reader.key == QLatin1String("g")) && shapeOf(set) == QLatin1String("m")
                    && only.isEmpty()) {
                    // Once `--readers` is given, a reader still in the list was named there, so
                    // testing that the option is empty is enough.
                    col.skipped[reader.key] = QStringLiteral("a djpeg per picture, a million: only with --readers %1").arg(reader.key);
                    continue;
                }
                if (!reader.wrapper.isEmpty() && reader.display.isEmpty()) {
                    col.skipped[reader.key] = QStringLiteral("no X display (--display)");
                    continue;
                }
                QStringList args = common + reader.extra;
                if (!reader.pictures.isEmpty()) {
                    // The check takes JPEGs and PNGs, the djpeg mode JPEGs only. Pictures of
                    // neither kind count for neither, so a set holding only those is skipped.
                    const qint64 files = col.pictures.jpegs + (reader.pictures == QLatin1String("check") ? col.pictures.pngs : 0);
                    if (files == 0) {
                        col.skipped[reader.key] = reader.pictures == QLatin1String("check") ? QStringLiteral("no pictures")
                                                                                             : QStringLiteral("no JPEGs");
                        continue;
                    }
                    // Batches small enough that every core has several, as large as xargs's
                    // usual ones where there are many pictures.
                    const qint64 batch = std::clamp<qint64>((files + 4 * cores - 1) / (4 * cores), 1, 64);
                    // These words replace `common`, as the script works on files and needs no
                    // server. The batch is the number of files over four times the cores, rounded
                    // up and kept within 1 to 64. With 8 cores, 2,000 files give 2031 / 32 = 63,
                    // 100,000 files stop at 64, and 10 files give 1.
                    args = QStringList{col.pictures.path, QString::number(cores), QString::number(batch), reader.pictures};
                }
                QString skipped;
                const Figures f = runProgram(reader.program, args, &error, reader.display, reader.wrapper, &skipped);
                if (!skipped.isEmpty()) {
                    col.skipped[reader.key] = skipped;
                    continue;
                }
                // Ends this run, and the condition of the outer loop ends the remaining ones. A
                // failure of the untimed pass is still in `error`, so it fails the set here after
                // the first reader that runs.
                if (!error.isEmpty()) {
                    col.error = error;
                    break;
                }
                for (const auto &[key, value] : f)
                    col.series[reader.key][key].values.push_back(value);
                // Overwritten in each run, unlike `series`, which collects them.
                col.counts[reader.key] = f;
                // `at` throws when the key is absent, so a program that ends with status 0 has to
                // print `seconds`.
                std::fprintf(stderr, "  run %d %s: %.3f s\n", run + 1, qPrintable(reader.key), f.at(QStringLiteral("seconds")));
            }
        }
        // The raw reader is the measure for the others. `operator[]` adds an empty entry where
        // there is none, so a reader that gave no figures, for example after an error in the first
        // run, compares as zeros and clears `same`.
        for (const char *key : {"rows", "bytes", "sum", "nulls"})
            for (const QString &r : counting)
                if (col.counts[r][QLatin1String(key)] != col.counts[QStringLiteral("b")][QLatin1String(key)])
                    col.same = false;
        columns.push_back(col);
    }

    QStringList titles;
    for (const Column &c : columns)
        titles << c.title;
    std::printf("\n");
    printRow(QStringLiteral("figure"), titles, QStringLiteral("target"));
    // Calls `fn` once per set, in column order, and puts "failed" where the set has an error. The
    // row functions therefore need not look at `error`, but must return a string even when a
    // figure is not there.
    auto cells = [&](auto fn) {
        QStringList out;
        for (const Column &c : columns)
            out << (c.error.isEmpty() ? fn(c) : QStringLiteral("failed"));
        return out;
    };
    // The bytes of the values themselves, without row or client overhead, as the raw reader
    // counted them. Ratios of memory and the slopes are taken against this.
    auto payload = [](const Column &c) { return c.m(QStringLiteral("b"), QStringLiteral("bytes")); };
    printRow(QStringLiteral("rows read"), cells([](const Column &c) {
                 return QString::number(qint64(c.m(QStringLiteral("b"), QStringLiteral("rows"))));
             }));
    printRow(QStringLiteral("payload (bytes of values)"), cells([&](const Column &c) {
                 return QStringLiteral("%1 MiB").arg(payload(c) / kMiB, 0, 'f', 1);
             }));
    printRow(QStringLiteral("(a),(b),(c) read the same"), cells([](const Column &c) {
                 return c.same ? QStringLiteral("yes") : QStringLiteral("NO");
             }), QStringLiteral("rows, bytes and byte sum equal"));
    // Only the readers that read every value get their rows here; the screen reader's run and the
    // picture references have rows of their own further down.
    for (const Reader &reader : readers) {
        if (!counting.contains(reader.key))
            continue;
        printRow(reader.label, cells([&](const Column &c) { return timeCell(c.s(reader.key, QStringLiteral("seconds"))); }),
                 reader.key == QLatin1String("a") ? QStringLiteral("median [min-max] of %1 runs").arg(options.runs) : QString());
        // Means the window offscreen and on the X display; the screen reader's key also starts
        // with 'a' but is not in `counting`.
        if (reader.key.startsWith(QLatin1Char('a')) && shows.toInt() > 1)
            printRow(QStringLiteral("  the same window, later Show"),
                     cells([&](const Column &c) { return timeCell(c.s(reader.key, QStringLiteral("repeat_seconds"))); }),
                     reader.key == QLatin1String("a") ? QStringLiteral("median of each run's %1 later Shows").arg(shows.toInt() - 1)
                                                      : QString());
    }
    // Against the one-connection raw reader: at most 0.8 times on the large pictures, 1.0 on
    // the small ones, 1.2 on C, whose many small values cost the ODBC driver a conversion each.
    // D and E have targets for their memory only.
    auto timeLimit = [](const Column &c) {
        // Goes by shape, so `b_id` is held to B's limit. NaN stands for no target, and a name
        // without a case of its own, such as `tiny`, gets 0.80.
        const QString shape = shapeOf(c.set);
        if (shape == QLatin1String("d") || shape == QLatin1String("e"))
            return double(NAN);
        return shape == QLatin1String("c") ? 1.2 : shape == QLatin1String("b") || shape == QLatin1String("m") ? 1.0 : 0.8;
    };
    for (const char *reader : {"a", "ax"}) {
        if (!counting.contains(QLatin1String(reader)))
            continue;
        for (const char *figure : {"seconds", "repeat_seconds"}) {
            // Of the two figures only `repeat_seconds` starts with 'r'.
            const bool repeat = figure[0] == 'r';
            if (repeat && shows.toInt() < 2)
                continue;
            printRow(QStringLiteral("ratio (%1)/(b)%2").arg(QLatin1String(reader[1] ? "a'" : "a"),
                                                             QLatin1String(repeat ? ", later Show" : ", fresh window")),
                     cells([&](const Column &c) {
                         // Both the fresh and the later Show are divided by the same raw median.
                         // 1.2 s against 1.5 s gives 0.80, which still passes on A.
                         const double r = c.m(QLatin1String(reader), QLatin1String(figure)) / c.m(QStringLiteral("b"), QStringLiteral("seconds"));
                         const double limit = timeLimit(c);
                         // Caught before `verdict`, which would print "n/a" although the ratio
                         // itself is known.
                         if (std::isnan(limit))
                             return QStringLiteral("%1 (no target)").arg(r, 0, 'f', 2);
                         return QStringLiteral("%1 %2").arg(r, 0, 'f', 2).arg(verdict(r <= limit, r, limit));
                     }),
                     QStringLiteral("A <= 0.80, B and M <= 1.00, C <= 1.20"));
        }
    }
    // A first Show against the same window's later ones.
    if (shows.toInt() > 1 && counting.contains(QStringLiteral("a")))
        printRow(QStringLiteral("fresh window / later Show (a)"), cells([](const Column &c) {
                     // Above 1, the first Show costs more than the later ones in the same window:
                     // 1.5 s against 1.2 s is 1.25, "SHORT 25%".
                     const double r = c.m(QStringLiteral("a"), QStringLiteral("seconds")) / c.m(QStringLiteral("a"), QStringLiteral("repeat_seconds"));
                     return QStringLiteral("%1 %2").arg(r, 0, 'f', 2).arg(verdict(r <= 1.0, r, 1.0));
                 }), QStringLiteral("<= 1.00"));
    // The screen reader's Show, beside the raw reader of the same run.
    if (std::any_of(readers.begin(), readers.end(), [](const Reader &r) { return r.key == QLatin1String("as"); })) {
        // Looks for the reason of a skip first, then for runs at all, and only then computes the
        // figure. In the other order a skipped set would be reported as not run.
        auto screenReader = [](const Column &c, auto figure) {
            if (const auto why = c.skipped.find(QStringLiteral("as")); why != c.skipped.end())
                return QStringLiteral("skipped: ") + why->second;
            if (!c.s(QStringLiteral("as"), QStringLiteral("seconds")))
                return QStringLiteral("not run on this set");
            return figure(c);
        };
        printRow(QStringLiteral("(a\") fresh window Show, screen reader"), cells([&](const Column &c) {
                     return screenReader(c, [](const Column &c) { return timeCell(c.s(QStringLiteral("as"), QStringLiteral("seconds"))); });
                 }), QStringLiteral("X11 (Xvfb), AT-SPI bus, a client hearing every event; set A"));
        printRow(QStringLiteral("ratio (a\")/(b), screen reader"), cells([&](const Column &c) {
                     return screenReader(c, [](const Column &c) {
                         const double r = c.m(QStringLiteral("as"), QStringLiteral("seconds")) / c.m(QStringLiteral("b"), QStringLiteral("seconds"));
                         return QStringLiteral("%1 %2, %3 events heard").arg(r, 0, 'f', 2).arg(verdict(r <= 1.5, r, 1.5))
                             .arg(c.m(QStringLiteral("as"), QStringLiteral("atspi_events")), 0, 'f', 0);
                     });
                 }), QStringLiteral("<= 1.50"));
    }
    for (const char *reader : {"c", "d"})
        printRow(QStringLiteral("ratio (%1)/(b)").arg(QLatin1String(reader)), cells([reader](const Column &c) {
                     // For orientation only, without a target. A reader left out by `--readers`
                     // gives NaN here.
                     const double r = c.m(QLatin1String(reader), QStringLiteral("seconds")) / c.m(QStringLiteral("b"), QStringLiteral("seconds"));
                     return QStringLiteral("%1").arg(r, 0, 'f', 2);
                 }));
    // One row of memory against payload. The figures are in units of 1,024 bytes. The limit is
    // `factor` times the payload plus a fixed 64 MiB, which keeps sets with little payload from
    // being judged on the program's own size: 400 MiB at 1.3 may take 1.3 x 400 + 64 = 584 MiB. A
    // factor of 0 prints the figures without limit or verdict.
    auto memoryRow = [&](const QString &label, const QString &reader, const QString &figure, double factor) {
        printRow(label, cells([&](const Column &c) {
                     const double bytes = c.m(reader, figure) * 1024;
                     const double p = payload(c);
                     // The test also catches NaN, so a set without payload shows 0.00x instead of
                     // a division by zero.
                     QString cell = QStringLiteral("%1 MiB = %2x").arg(bytes / kMiB, 0, 'f', 0).arg(p > 0 ? bytes / p : 0.0, 0, 'f', 2);
                     if (factor > 0) {
                         const double limit = factor * p + 64 * kMiB;
                         cell += QLatin1Char(' ') + verdict(bytes <= limit, bytes, limit);
                     }
                     return cell;
                 }),
                 factor > 0 ? QStringLiteral("<= %1 x payload + 64 MiB").arg(factor, 0, 'f', 2) : QString());
    };
    memoryRow(QStringLiteral("peak RSS (a)"), QStringLiteral("a"), QStringLiteral("hwm_kb"), 1.3);
    // The memory still held after Show has a tighter factor than the peak, which may include
    // buffers needed only while reading.
    memoryRow(QStringLiteral("RSS after Show (a)"), QStringLiteral("a"), QStringLiteral("rss_kb"), 1.1);
    if (!display.isEmpty()) {
        memoryRow(QStringLiteral("peak RSS (a')"), QStringLiteral("ax"), QStringLiteral("hwm_kb"), 1.3);
        memoryRow(QStringLiteral("RSS after Show (a')"), QStringLiteral("ax"), QStringLiteral("rss_kb"), 1.1);
    }
    // The memory guard's estimate for both lists, beside the peak it is to cover.
    printRow(QStringLiteral("memory guard's estimate (a)"), cells([&](const Column &c) {
                 // No verdict is computed for this row: the range in the last column is for the
                 // reader to compare with.
                 const double guard = c.m(QStringLiteral("a"), QStringLiteral("guard_kb"));
                 const double peak = c.m(QStringLiteral("a"), QStringLiteral("hwm_kb"));
                 return QStringLiteral("%1 MiB = %2 x peak").arg(guard / 1024, 0, 'f', 0).arg(peak > 0 ? guard / peak : 0.0, 0, 'f', 2);
             }), QStringLiteral("0.80 to 1.20 x peak"));
    memoryRow(QStringLiteral("peak RSS (b)"), QStringLiteral("b"), QStringLiteral("hwm_kb"), 0);
    memoryRow(QStringLiteral("RSS after reading (b)"), QStringLiteral("b"), QStringLiteral("rss_kb"), 0);
    memoryRow(QStringLiteral("peak RSS (c)"), QStringLiteral("c"), QStringLiteral("hwm_kb"), 0);
    memoryRow(QStringLiteral("peak RSS (c')"), QStringLiteral("c2"), QStringLiteral("hwm_kb"), 0);
    memoryRow(QStringLiteral("peak RSS (d)"), QStringLiteral("d"), QStringLiteral("hwm_kb"), 0);
    memoryRow(QStringLiteral("RSS after reading (d)"), QStringLiteral("d"), QStringLiteral("rss_kb"), 0);
    printRow(QStringLiteral("UI blocked, longest (a)"), cells([](const Column &c) {
                 // Short blocks alone do not pass: at 40 ms with no bar step the cell reads "SHORT
                 // (bar still)". `!(steps > 0)` is also true for NaN, so a step count that was not
                 // reported is treated as none.
                 const double ms = c.m(QStringLiteral("a"), QStringLiteral("longest_block_ms"));
                 const double steps = c.m(QStringLiteral("a"), QStringLiteral("progress_steps"));
                 QString v = verdict(ms <= 100, ms, 100);
                 if (ms <= 100 && !(steps > 0))
                     v = QStringLiteral("SHORT (bar still)");
                 return QStringLiteral("%1 ms, %2 bar steps %3").arg(ms, 0, 'f', 0).arg(steps, 0, 'f', 0).arg(v);
             }), QStringLiteral("repaints during the fetch: <= 100 ms, bar moves"));
    printRow(QStringLiteral("first paint after fetch (a)"), cells([](const Column &c) {
                 // The figure without a number belongs to the person grid and the one with 1 to
                 // the patient grid, which is printed first. The slower of the two is judged, and
                 // a negative time on either side cannot pass.
                 const double person = c.m(QStringLiteral("a"), QStringLiteral("first_paint_ms"));
                 const double patient = c.m(QStringLiteral("a"), QStringLiteral("first_paint1_ms"));
                 const double worst = std::max(person, patient);
                 return QStringLiteral("%1 / %2 ms %3").arg(patient, 0, 'f', 1).arg(person, 0, 'f', 1)
                     .arg(verdict(person >= 0 && patient >= 0 && worst <= 100, worst, 100));
             }), QStringLiteral("<= 100 ms (patient / person grid)"));
    printRow(QStringLiteral("move selection one row (a)"), cells([](const Column &c) {
                 // The median is shown but the maximum is judged. That maximum is itself a median
                 // over the runs: run maxima of 12, 15 and 30 ms are judged as 15.
                 const double ms = c.m(QStringLiteral("a"), QStringLiteral("move_ms"));
                 const double worst = c.m(QStringLiteral("a"), QStringLiteral("move_max_ms"));
                 const double rows = c.m(QStringLiteral("a"), QStringLiteral("move_rows"));
                 return QStringLiteral("%1 ms (max %2) in %3 rows %4").arg(ms, 0, 'f', 2).arg(worst, 0, 'f', 1).arg(rows, 0, 'f', 0).arg(verdict(worst <= 20, worst, 20));
             }), QStringLiteral("<= 20 ms"));

    // The picture check: from "Show Done" until every verdict is final, against Show's own
    // time; its throughput against djpeg's over the same pictures in the same run.
    const double kMB = 1e6;
    // False for NaN as well, so a table made without reader (a) says "no pictures" in these rows.
    auto hasPictures = [](const Column &c) { return c.m(QStringLiteral("a"), QStringLiteral("check_bytes")) > 0; };
    printRow(QStringLiteral("check after Show Done (a)"), cells([&](const Column &c) {
                 // The limit is the Show time of the same set, not a fixed number: 0.6 s of
                 // checking after a Show of 1.2 s reads "0.50x Show pass".
                 const double check = c.m(QStringLiteral("a"), QStringLiteral("check_seconds"));
                 const double show = c.m(QStringLiteral("a"), QStringLiteral("seconds"));
                 if (!hasPictures(c))
                     return QStringLiteral("no pictures");
                 return QStringLiteral("%1 s = %2x Show %3").arg(check, 0, 'f', 3).arg(check / show, 0, 'f', 2)
                     .arg(verdict(check <= show, check, show));
             }), QStringLiteral("<= 1.0 x (a) window Show"));
    printRow(QStringLiteral("check, all of it (a)"), cells([&](const Column &c) {
                 if (!hasPictures(c))
                     return QStringLiteral("no pictures");
                 // A longer span than the row above, counted from the first list's rows, so that
                 // it overlaps Show. The throughput below is computed with this one, as it covers
                 // the work on all the bytes.
                 return timeCell(c.s(QStringLiteral("a"), QStringLiteral("check_run_seconds"))) + QStringLiteral(" from the first list's rows");
             }));
    // A reference's figure, or why it has none on this set.
    auto reference = [](const Column &c, const char *key, auto figure) -> QString {
        // The order matters: a skipped reader has no `seconds` either and would otherwise read
        // "not run". The last test takes an absent or zero `ref_files` as no JPEGs, so a program
        // shown through this has to print that figure.
        if (const auto why = c.skipped.find(QLatin1String(key)); why != c.skipped.end())
            return QStringLiteral("skipped: ") + why->second;
        if (!c.s(QLatin1String(key), QStringLiteral("seconds")))
            return QStringLiteral("not run");
        if (!(c.m(QLatin1String(key), QStringLiteral("ref_files")) > 0))
            return QStringLiteral("no JPEGs");
        return figure(c);
    };
    printRow(QStringLiteral("(e) djpeg -scale 1/8"), cells([&](const Column &c) {
                 if (!hasPictures(c))
                     return QStringLiteral("no pictures");
                 return reference(c, "e", [](const Column &c) {
                     // `ref_seconds` covers only the djpeg processes; fetching the pictures and
                     // writing them to files is done before that clock starts.
                     return timeCell(c.s(QStringLiteral("e"), QStringLiteral("ref_seconds")))
                          + QStringLiteral(", %1 processes at a time").arg(c.m(QStringLiteral("e"), QStringLiteral("ref_jobs")), 0, 'f', 0);
                 });
             }));
    // Megabytes per second from the medians of two figures: 400,000,000 bytes in 2 s give 200. A
    // figure that is not there makes the result NaN.
    auto throughput = [&](const Column &c, const char *reader, const char *bytes, const char *seconds) {
        return c.m(QLatin1String(reader), QLatin1String(bytes)) / c.m(QLatin1String(reader), QLatin1String(seconds)) / kMB;
    };
    printRow(QStringLiteral("check throughput (a) / (e)"), cells([&](const Column &c) {
                 if (!hasPictures(c))
                     return QStringLiteral("no pictures");
                 return reference(c, "e", [&](const Column &c) {
                     const double a = throughput(c, "a", "check_bytes", "check_run_seconds");
                     const double e = throughput(c, "e", "ref_bytes", "ref_seconds");
                     // Here more is better, hence the `false`: 150 against 200 MB/s reads "0.75x
                     // SHORT 25%".
                     return QStringLiteral("%1 / %2 MB/s = %3x %4").arg(a, 0, 'f', 0).arg(e, 0, 'f', 0).arg(a / e, 0, 'f', 2)
                         .arg(verdict(a >= e, a, e, false));
                 });
             }), QStringLiteral(">= 1.00 x (e)"));
    printRow(QStringLiteral("verdicts (a) / djpeg errors (e)"), cells([&](const Column &c) {
                 if (!hasPictures(c))
                     return QStringLiteral("no pictures");
                 return QStringLiteral("%1 fine, %2 damaged / %3")
                     .arg(c.m(QStringLiteral("a"), QStringLiteral("check_fine")), 0, 'f', 0)
                     .arg(c.m(QStringLiteral("a"), QStringLiteral("check_damaged")), 0, 'f', 0)
                     .arg(reference(c, "e", [](const Column &c) {
                         // Set side by side without a verdict, as the two count different things:
                         // djpeg's number includes pictures that only drew a warning.
                         return QStringLiteral("%1 of %2").arg(c.m(QStringLiteral("e"), QStringLiteral("ref_failed")), 0, 'f', 0)
                             .arg(c.m(QStringLiteral("e"), QStringLiteral("ref_files")), 0, 'f', 0);
                     }));
             }));
    // The same pictures as files, checked (f) and decoded (g) by independent tools started as a
    // shell user would, xargs -P on every core, a batch of pictures a process.
    auto batched = [&](const char *key) {
        // `key` is captured by value because the returned function outlives this call; by
        // reference it would point at a parameter that is gone.
        return [&, key](const Column &c) {
            return reference(c, key, [key](const Column &c) {
                return timeCell(c.s(QLatin1String(key), QStringLiteral("seconds")))
                     + QStringLiteral(", -P %1 -n %2").arg(c.m(QLatin1String(key), QStringLiteral("ref_jobs")), 0, 'f', 0)
                           .arg(c.m(QLatin1String(key), QStringLiteral("ref_batch")), 0, 'f', 0);
            });
        };
    };
    printRow(QStringLiteral("(f) jpeginfo -c, pngcheck, xargs"), cells(batched("f")), QStringLiteral("JPEGs, then PNGs, as files"));
    printRow(QStringLiteral("(g) djpeg -scale 1/8, xargs"), cells(batched("g")), QStringLiteral("a process per JPEG, a shell per batch"));
    printRow(QStringLiteral("check after Show Done (a) / (f)"), cells([&](const Column &c) {
                 return reference(c, "f", [](const Column &c) {
                     // Only the wait after "Show Done" is set against the tools' whole run, not
                     // the checking already done while Show was under way.
                     const double r = c.m(QStringLiteral("a"), QStringLiteral("check_seconds")) / c.m(QStringLiteral("f"), QStringLiteral("seconds"));
                     return QStringLiteral("%1 %2").arg(r, 0, 'f', 2).arg(verdict(r <= 1.0, r, 1.0));
                 });
             }), QStringLiteral("<= 1.00"));
    printRow(QStringLiteral("verdicts (f) jpeginfo / pngcheck"), cells([&](const Column &c) {
                 return reference(c, "f", [](const Column &c) {
                     auto n = [&c](const char *figure) { return QString::number(qint64(c.m(QStringLiteral("f"), QLatin1String(figure)))); };
                     QString cell = QStringLiteral("%1 OK, %2 WARNING, %3 ERROR of %4 JPEGs; %5 ERROR of %6 PNGs")
                                        .arg(n("jpeginfo_ok"), n("jpeginfo_warning"), n("jpeginfo_error"))
                                        .arg(c.pictures.jpegs)
                                        .arg(n("pngcheck_errors"))
                                        .arg(c.pictures.pngs);
                     // Files ending in neither .jpg nor .png are in neither total before this, so
                     // they are named apart to account for each picture of the set.
                     if (c.pictures.others > 0)
                         cell += QStringLiteral("; %1 of neither kind").arg(c.pictures.others);
                     return cell;
                 });
             }), QStringLiteral("beside (a)'s fine and damaged"));
    printRow(QStringLiteral("djpeg failures (g)"), cells([&](const Column &c) {
                 return reference(c, "g", [](const Column &c) {
                     return QStringLiteral("%1 of %2").arg(c.m(QStringLiteral("g"), QStringLiteral("ref_failed")), 0, 'f', 0)
                         .arg(c.m(QStringLiteral("g"), QStringLiteral("ref_files")), 0, 'f', 0);
                 });
             }), QStringLiteral("error or warning"));
    printRow(QStringLiteral("UI blocked during check (a)"), cells([&](const Column &c) {
                 // A tighter limit than the 100 ms allowed during the fetch.
                 const double ms = c.m(QStringLiteral("a"), QStringLiteral("check_block_ms"));
                 return QStringLiteral("%1 ms %2").arg(ms, 0, 'f', 0).arg(verdict(ms <= 50, ms, 50));
             }), QStringLiteral("<= 50 ms"));

    // Time as a GB of pictures and a row each cost, fitted over the sets with pictures.
    {
        // C has no pictures, `tiny` is left out by name, and a twin would only weigh the same
        // pictures a second time.
        std::vector<const Column *> fit;
        for (const Column &c : columns)
            if (c.error.isEmpty() && shapeOf(c.set) != QLatin1String("c") && shapeOf(c.set) != QLatin1String("tiny")
                && !c.set.endsWith(QLatin1String("_id")))
                fit.push_back(&c);
        // Two unknowns, a cost per GB and a cost per row, need at least two sets.
        if (fit.size() >= 2) {
            QStringList lines;
            for (const Reader &reader : readers) {
                if (!counting.contains(reader.key))
                    continue;
                // Sums for the least-squares fit of t = perGb x gb + perRow x rows. There is no
                // constant term, so a fixed cost such as connecting is spread over the two slopes.
                double sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
                for (const Column *c : fit) {
                    // Size and rows come from the raw reader for each line, so that the readers
                    // are fitted over the same points; only the time is the reader's own. A GB is
                    // 2^30 bytes here.
                    const double gb = payload(*c) / (1024.0 * kMiB), rows = c->m(QStringLiteral("b"), QStringLiteral("rows"));
                    const double t = c->m(reader.key, QStringLiteral("seconds"));
                    sxx += gb * gb;
                    sxy += gb * rows;
                    syy += rows * rows;
                    sxt += gb * t;
                    syt += rows * t;
                }
                const double det = sxx * syy - sxy * sxy;
                // Sets of one shape (A and D) do not tell a GB from a row.
                if (det == 0)
                    continue;
                // Solves the two normal equations by determinants. Sets of 1 GB with 1,000 rows in
                // 3 s and 1 GB with 3,000 rows in 5 s give sums 2, 4,000, 10,000,000, 8 and
                // 18,000, and a determinant of 4,000,000. That makes 2 s per GB and 0.001 s per
                // row, printed as 1000.00 us.
                const double perGb = (sxt * syy - syt * sxy) / det, perRow = (sxx * syt - sxy * sxt) / det;
                lines << QString::asprintf("  %-34s %.2f s per GB of pictures, %.2f us per row", qPrintable(reader.label), perGb, perRow * 1e6);
            }
            // Empty when no reader could be solved; the heading is then left out too.
            if (!lines.isEmpty())
                std::printf("\nslopes over %zu sets with pictures (least squares, time = s per GB x GB + us per row x rows):\n%s\n",
                            fit.size(), qPrintable(lines.join(QLatin1Char('\n'))));
        }
    }
    std::printf("\nrows, NULLs and bytes each reader read (last run):\n");
    for (const Column &c : columns) {
        QStringList parts;
        for (const Reader &reader : readers) {
            if (!counting.contains(reader.key))
                continue;
            // One branch is a temporary, so the expression yields a copy, which the reference
            // keeps alive to the end of the loop body.
            const Figures &f = c.counts.count(reader.key) ? c.counts.at(reader.key) : Figures();
            // The label's first word, such as "(a)", stands for the reader. -1 marks a figure that
            // was not delivered, which 0 could not, as 0 NULLs is a valid count.
            parts << QStringLiteral("%1 %2 rows %3 NULLs %4 bytes")
                         .arg(reader.label.section(QLatin1Char(' '), 0, 0))
                         .arg(qint64(f.count(QStringLiteral("rows")) ? f.at(QStringLiteral("rows")) : -1))
                         .arg(qint64(f.count(QStringLiteral("nulls")) ? f.at(QStringLiteral("nulls")) : -1))
                         .arg(qint64(f.count(QStringLiteral("bytes")) ? f.at(QStringLiteral("bytes")) : -1));
        }
        std::printf("  %s: %s\n", qPrintable(c.title), qPrintable(parts.join(QLatin1String("; "))));
    }
    // A failed set or a difference between the readers gives exit status 1. Missed targets do not:
    // "SHORT" appears only in the table, so a script that looks at the status alone learns nothing
    // about speed or memory.
    bool ok = true;
    for (const Column &c : columns) {
        if (!c.error.isEmpty()) {
            std::printf("%s: %s\n", qPrintable(c.title), qPrintable(c.error));
            ok = false;
        }
        ok = ok && c.same;
    }
    return ok ? 0 : 1;
}
