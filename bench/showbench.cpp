// The real window, offscreen: types the settings, presses Show, closes "Show Done" and prints
// what it took: the time until both grids show their counts, how long the event loop was
// blocked meanwhile, how soon the grid painted after its fetch, memory, and what moving the
// selection one row costs in the longest grid.
// With --shows N the same window then presses Show N - 1 times more, each after the check
// of the one before has ended, and prints their median too: a later Show beside the first.
//   orvane-bench-show --port P --database D --password PW [--host H] [--moves N] [--shows N]
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "bench/measure.h"
#include "data/ClinicalQueries.h"
#include "data/ListLoader.h"
#include "widgets/Application.h"
#include "widgets/TDBGrid.h"
#include "db/TADODataSet.h"
#include "models/PictureDataSource.h"
#include "models/TDataSource.h"
#include "ui/OrvaneUnit.h"

namespace {

// Watches the window: paints, message boxes (closed at once by their OK button).
class Watcher : public QObject
{
public:
    QWidget *form = nullptr;
    QWidget *viewport1 = nullptr;
    QWidget *viewport2 = nullptr;
    std::vector<double> formPaints, paints1, paints2;
    QStringList boxes;
    double showDoneAt = -1;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const double t = bench_now();
            if (object == viewport1)
                paints1.push_back(t);
            else if (object == viewport2)
                paints2.push_back(t);
            if (auto *w = qobject_cast<QWidget *>(object); w && w->window() == form)
                formPaints.push_back(t);
        } else if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(object)) {
                boxes << box->text();
                if (box->text() == QLatin1String("Show Done") && showDoneAt < 0)
                    showDoneAt = bench_now();
                QTimer::singleShot(0, box, [box] {
                    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                        ok->click();
                    else
                        box->accept();
                });
            }
        }
        return false;
    }
};

template <typename T> T *child(QWidget *form, const char *name)
{
    T *w = form->findChild<T *>(QLatin1String(name));
    if (!w) {
        std::fprintf(stderr, "the window has no %s\n", name);
        std::exit(1);
    }
    return w;
}

double firstAfter(const std::vector<double> &times, double t)
{
    for (double x : times)
        if (x >= t)
            return x;
    return -1;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString host = QStringLiteral("127.0.0.1"), port = QStringLiteral("3306"), database = QStringLiteral("marvo"),
            password = QStringLiteral(ORVANE_DEFAULT_PASSWORD);
    int moves = 30;
    int shows = 1;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--host"))
            host = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = args[i + 1];
        else if (args[i] == QLatin1String("--database"))
            database = args[i + 1];
        else if (args[i] == QLatin1String("--password"))
            password = args[i + 1];
        else if (args[i] == QLatin1String("--moves"))
            moves = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--shows"))
            shows = qMax(1, args[i + 1].toInt());
    }
    if (clinical::kPatientQuery != QLatin1String(BENCH_PATIENT_QUERY)
        || clinical::kPersonQuery != QLatin1String(BENCH_PERSON_QUERY)) {
        std::fprintf(stderr, "the readers' queries are not the window's any more\n");
        return 1;
    }

    Application::initialize();
    FormOrvane = new TFormOrvane();
    TFormOrvane *form = FormOrvane;
    form->showMaximized();
    QElapsedTimer wait;
    wait.start();
    while (!(form->windowHandle() && form->windowHandle()->isExposed()) && wait.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();

    auto *grid1 = child<TDBGrid>(form, "DBGrid1");
    auto *grid2 = child<TDBGrid>(form, "DBGrid2");
    auto *progress = child<QProgressBar>(form, "ProgressBar1");
    child<QLineEdit>(form, "txtServer")->setText(host);
    child<QLineEdit>(form, "txtDatabase")->setText(database);
    child<QLineEdit>(form, "txtPort")->setText(port);
    child<QLineEdit>(form, "txtUsername")->setText(QStringLiteral("sa"));
    child<QLineEdit>(form, "txtPassword")->setText(password);
    auto *show = child<QPushButton>(form, "Button1");

    Watcher watcher;
    watcher.form = form;
    watcher.viewport1 = grid1->viewport();
    watcher.viewport2 = grid2->viewport();
    app.installEventFilter(&watcher);

    // When each grid gets its new rows: the first change of its current row after the click.
    double start = -1, bound1 = -1, bound2 = -1;
    QObject::connect(grid1, &TDBGrid::currentRowChanged, [&] {
        if (start >= 0 && bound1 < 0 && grid1->dataSource())
            bound1 = bench_now();
    });
    QObject::connect(grid2, &TDBGrid::currentRowChanged, [&] {
        if (start >= 0 && bound2 < 0 && grid2->dataSource())
            bound2 = bench_now();
    });
    int progressSteps = 0;
    QObject::connect(progress, &QProgressBar::valueChanged, [&] { ++progressSteps; });
    // The longest the event loop went without running a 5 ms timer.
    // After "Show Done" the same for the time the pictures are checked.
    double lastTick = 0, longestBlock = 0, longestCheckBlock = 0;
    bool checkPhase = false;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double t = bench_now();
        double &worst = checkPhase ? longestCheckBlock : longestBlock;
        worst = std::max(worst, t - lastTick);
        lastTick = t;
    });

    QApplication::processEvents();
    start = bench_now();
    lastTick = start;
    ticker.start();
    show->click();
    while (watcher.showDoneAt < 0 && watcher.boxes.isEmpty() && bench_now() - start < 3600)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (watcher.showDoneAt < 0) {
        std::fprintf(stderr, "Show failed: %s\n", qPrintable(watcher.boxes.join(QLatin1String(" | "))));
        return 1;
    }
    const double seconds = watcher.showDoneAt - start;
    const double fetchEnd = bound2;
    longestBlock = std::max(longestBlock, fetchEnd - lastTick);

    // The check: from "Show Done" until every picture of both lists has its verdict.
    auto picturesOf = [](TDBGrid *grid) { return qobject_cast<PictureDataSource *>(grid->dataSource().get()); };
    checkPhase = true;
    lastTick = bench_now();
    double checkEnd = -1;
    while (bench_now() - start < 3600) {
        bool done = true;
        for (TDBGrid *grid : {grid1, grid2})
            if (PictureDataSource *s = picturesOf(grid); s && !s->checkDone())
                done = false;
        if (done) {
            checkEnd = bench_now();
            break;
        }
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    ticker.stop();
    if (checkEnd < 0) {
        std::fprintf(stderr, "the check did not end\n");
        return 1;
    }
    longestCheckBlock = std::max(longestCheckBlock, checkEnd - lastTick);
    qint64 checkedBytes = 0, checkedRows = 0, damaged = 0, fine = 0;
    for (TDBGrid *grid : {grid1, grid2}) {
        PictureDataSource *s = picturesOf(grid);
        if (!s || s->pictureColumn() < 0)
            continue;
        const std::shared_ptr<RowSet> ds = s->dataSet();
        for (qsizetype r = 0; r < ds->recordCount(); ++r)
            checkedBytes += ds->raw(r, s->pictureColumn()).size();
        checkedRows += s->checkedRows();
        damaged += s->health().damaged;
        fine += s->health().fine;
    }
    // Let the box close and the window settle.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double paint2 = firstAfter(watcher.paints2, fetchEnd);
    const double paint1 = firstAfter(watcher.paints1, bound1);
    int paintsDuringFetch = 0;
    for (double t : watcher.formPaints)
        paintsDuringFetch += t > start && t < fetchEnd;
    const long rssAfter = bench_status_kb("VmRSS");
    long hugeKb = 0;
    if (FILE *f = std::fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "AnonHugePages: %ld", &hugeKb) == 1)
                break;
        std::fclose(f);
    }

    // What both grids hold, read back after the clock stopped.
    bench_totals totals{};
    TDBGrid *longest = grid1;
    for (TDBGrid *grid : {grid1, grid2}) {
        const std::shared_ptr<RowSet> ds = grid->dataSource() ? grid->dataSource()->dataSet() : nullptr;
        if (!ds)
            continue;
        if (ds->recordCount() > (longest->dataSource() ? longest->dataSource()->rowCount() : 0))
            longest = grid;
        bench_add_values(totals, *ds);
    }

    // One row down at a time in the longest grid, each until its repaint is done.
    std::vector<double> moveTimes;
    longest->setFocus();
    QWidget *viewport = longest->viewport();
    std::vector<double> &paints = viewport == watcher.viewport1 ? watcher.paints1 : watcher.paints2;
    for (int i = 0; i < moves && longest->currentRow() + 1 < longest->model()->rowCount(); ++i) {
        QApplication::processEvents();
        const size_t before = paints.size();
        const double t = bench_now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(longest, &press);
        QApplication::sendEvent(longest, &release);
        while (paints.size() == before && bench_now() - t < 5)
            QApplication::processEvents();
        moveTimes.push_back(bench_now() - t);
    }

    const long hwmFirst = bench_status_kb("VmHWM");
    const double showDoneFirst = watcher.showDoneAt;
    // What the memory guard estimated for the two lists, asked again over the window's connection.
    qint64 guarded = 0;
    try {
        const std::shared_ptr<TADOConnection> connection = form->adoConnec();
        clinical::useQuerySqlMode(*connection);
        // Each list's estimate counts the check's least room beside it; the two lists share one
        // check, so the room is counted once.
        guarded = clinical::neededMemory(clinical::planPatientList(connection))
            + clinical::neededMemory(clinical::planPersonList(connection)) - clinical::kCheckMemory;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "the key queries failed: %s\n", e.what());
        return 1;
    }
    // The same window's later Shows, each from the moment the one before is fully done.
    std::vector<double> repeats;
    for (int k = 1; k < shows; ++k) {
        const double t0 = bench_now();
        while (bench_now() - t0 < 600) {
            bool done = true;
            for (TDBGrid *grid : {grid1, grid2})
                if (PictureDataSource *s = picturesOf(grid); s && !s->checkDone())
                    done = false;
            if (done)
                break;
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        watcher.boxes.clear();
        watcher.showDoneAt = -1;
        const double t = bench_now();
        show->click();
        while (watcher.showDoneAt < 0 && watcher.boxes.isEmpty() && bench_now() - t < 3600)
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (watcher.showDoneAt < 0) {
            std::fprintf(stderr, "a later Show failed: %s\n", qPrintable(watcher.boxes.join(QLatin1String(" | "))));
            return 1;
        }
        repeats.push_back(watcher.showDoneAt - t);
    }

    bench_print_totals(&totals);
    std::printf("guard_kb=%lld\n", (long long)(guarded / 1024));
    std::printf("seconds=%.6f\n", seconds);
    if (!repeats.empty())
        std::printf("repeat_seconds=%.6f\nrepeat_shows=%zu\n", median(repeats), repeats.size());
    std::printf("fetch1_seconds=%.6f\nfetch2_seconds=%.6f\n", bound1 - start, bound2 - bound1);
    std::printf("rss_kb=%ld\nhwm_kb=%ld\nhuge_kb=%ld\n", rssAfter, hwmFirst, hugeKb);
    std::printf("longest_block_ms=%.1f\n", longestBlock * 1000);
    std::printf("check_seconds=%.6f\ncheck_run_seconds=%.6f\ncheck_bytes=%lld\ncheck_rows=%lld\ncheck_fine=%lld\n"
                "check_damaged=%lld\ncheck_block_ms=%.1f\n",
                checkEnd - showDoneFirst, checkEnd - bound1, (long long)checkedBytes, (long long)checkedRows,
                (long long)fine, (long long)damaged, longestCheckBlock * 1000);
    std::printf("paints_during_fetch=%d\nprogress_steps=%d\n", paintsDuringFetch, progressSteps);
    std::printf("first_paint_ms=%.1f\n", paint2 < 0 ? -1.0 : (paint2 - fetchEnd) * 1000);
    std::printf("first_paint1_ms=%.1f\n", paint1 < 0 ? -1.0 : (paint1 - bound1) * 1000);
    std::printf("move_rows=%d\nmove_ms=%.2f\nmove_max_ms=%.2f\n", longest->model() ? longest->model()->rowCount() : 0,
                median(moveTimes) * 1000,
                moveTimes.empty() ? 0.0 : *std::max_element(moveTimes.begin(), moveTimes.end()) * 1000);
    std::fflush(stdout);
    app.removeEventFilter(&watcher);
    delete FormOrvane;
    FormOrvane = nullptr;
    return 0;
}
