// Figures for the picture views and the picture column, on a private server of its own:
//   - a selection change until the new picture is drawn, for a 200 KB JPEG of 2000 × 1500
//     pixels and for pictures of 5 MB;
//   - every frame while the grid scrolls from the top to the bottom of 100,000 rows;
//   - the health summary of a list of 2,000 pictures of 200 KB.
// Run it from the build folder: bench/bench_pictures [selection] [scrolling] [health]
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include "widgets/Application.h"
#include "data/ClinicalQueries.h"
#include "ui/CommandRunner.h"
#include "ui/FetchWithProgress.h"
#include "models/PictureDataSource.h"
#include "widgets/TDBGrid.h"
#include "widgets/TDBImage.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "ui/OrvaneUnit.h"

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A private server with the demo data, stopped on every way out.
struct Server
{
    QTemporaryDir tmp;
    QString info;
    QString dir;

    // Starts the server through the script and takes the server's folder from the dir= line of the
    // info file. The two ODBC variables must be set before the first connection, because the
    // driver manager finds its drivers and data sources through them.
    Server()
    {
        info = tmp.filePath(QStringLiteral("bench.info"));
        run({QStringLiteral("start"), info, QStringLiteral(ORVANE_BUILD_DIR)});
        QFile f(info);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("the server did not start");
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("dir="))
                dir = QString::fromLocal8Bit(line.mid(4));
        qputenv("ODBCSYSINI", (dir + QStringLiteral("/odbc")).toLocal8Bit());
        qputenv("ODBCINI", (dir + QStringLiteral("/odbc/odbc.ini")).toLocal8Bit());
    }
    ~Server() { run({QStringLiteral("stop"), info}); }

    static void run(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(ORVANE_SOURCE_DIR "/scripts/test-db.sh"), args);
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            qFatal("test-db.sh %s failed", qPrintable(args.join(' ')));
    }

    // Opens a new connection on each call, over the server's socket file. The default database is
    // mysql, which is there before a bench has created its own.
    std::shared_ptr<TADOConnection> root(const QString &database = QStringLiteral("mysql")) const
    {
        auto c = std::make_shared<TADOConnection>();
        c->setConnectionString(QStringLiteral("Driver={MySQL ODBC 5.1 Driver};Server=localhost;Socket=%1/sock;"
                                              "Database=%2;User=root;Option=3;")
                                   .arg(dir, database));
        c->open();
        return c;
    }
};

QByteArray encode(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Something like a photograph: soft light, shapes with edges, and grain.
QImage photo(int width, int height, quint32 seed, int grain)
{
    // All random draws for the light and the shapes come before those for the grain, so one seed
    // gives the same scene at any grain. jpegOfAbout relies on that when it changes the grain
    // alone.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    QLinearGradient light(0, 0, width, height);
    light.setColorAt(0, QColor::fromHsv(int(random.bounded(360)), 90, 230));
    light.setColorAt(1, QColor::fromHsv(int(random.bounded(360)), 160, 90));
    QPainter p(&image);
    p.fillRect(image.rect(), light);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 60; ++i) {
        p.setPen(QPen(QColor::fromRgb(random.generate()), 1 + random.bounded(6)));
        // Keeps the random red, green and blue and sets alpha to 0x90, 144 of 255, so overlapping
        // shapes show through one another.
        p.setBrush(QColor::fromRgba((random.generate() & 0x00ffffff) | 0x90000000));
        const double w = width * (0.03 + random.bounded(0.2)), h = height * (0.03 + random.bounded(0.2));
        p.drawEllipse(QRectF(random.bounded(width), random.bounded(height), w, h));
    }
    p.end();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // bounded(2 * grain + 1) gives 0 to 2 * grain: for a grain of 48, 0 to 96, less 48, is
            // -48 to 48. The same amount goes to all three channels, so the grain is grey, and
            // qBound keeps each channel within 0 to 255.
            const int n = grain ? int(random.bounded(2 * grain + 1)) - grain : 0;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    return image;
}

// A JPEG of the given size in pixels whose file comes close to the bytes asked for.
QByteArray jpegOfAbout(int width, int height, qint64 bytes, quint32 seed, int quality)
{
    // Bisects on the grain, as more grain makes a larger file. The first try is 48; when that is
    // too small the next is (49 + 96) / 2 = 72. best keeps the closest try, which need not be the
    // last, and is also the answer when the size is out of reach.
    int lo = 0, hi = 96;
    QByteArray best;
    while (lo <= hi) {
        const int grain = (lo + hi) / 2;
        const QByteArray b = encode(photo(width, height, seed, grain), "JPEG", quality);
        if (best.isEmpty() || qAbs(b.size() - bytes) < qAbs(best.size() - bytes))
            best = b;
        if (b.size() < bytes)
            lo = grain + 1;
        else
            hi = grain - 1;
        // Within a fortieth is close enough: for 204800 bytes, less than 5120 off.
        if (qAbs(b.size() - bytes) < bytes / 40)
            break;
    }
    return best;
}

// Writes an SQL literal. A null array becomes NULL, while one that is empty but not null becomes
// X'', so the two stay apart in the table.
QString hex(const QByteArray &b)
{
    return b.isNull() ? QStringLiteral("NULL") : QStringLiteral("X'%1'").arg(QString::fromLatin1(b.toHex()));
}

// Makes the tables anew, so an earlier run leaves nothing behind. The first connection goes to the
// default database because the new one doesn't exist yet. seed holds the few distinct pictures
// that the scrolling and health benches multiply into many rows on the server, which spares
// sending a picture for each row.
void createList(Server &server, const QString &database)
{
    auto root = server.root();
    root->execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database));
    root->execute(QStringLiteral("CREATE DATABASE %1").arg(database));
    auto db = server.root(database);
    db->execute(QStringLiteral("CREATE TABLE patient (hn VARCHAR(9) NOT NULL PRIMARY KEY, pname VARCHAR(25), "
                               "fname VARCHAR(100), lname VARCHAR(100))"));
    db->execute(QStringLiteral("CREATE TABLE patient_image (hn VARCHAR(9) NOT NULL, image_name VARCHAR(150) NOT NULL, "
                               "image LONGBLOB, width INT, height INT, capture_date DATE, PRIMARY KEY (hn, image_name))"));
    db->execute(QStringLiteral("CREATE TABLE seed (id INT PRIMARY KEY, image LONGBLOB)"));
}

// Opens the data set as Show fills a list: a job on a pool thread with the bar moving, the
// event loop running meanwhile.
void openAsShowDoes(const std::shared_ptr<TADODataSet> &dataSet, QProgressBar *bar)
{
    CommandRunner runner(bar->window());
    QEventLoop untilDone;
    QObject::connect(&runner, &CommandRunner::finished, &untilDone, &QEventLoop::quit);
    std::exception_ptr error;
    CommandRunner::Command command;
    command.steps = {[&] { return fetchWithProgress(dataSet, bar); }};
    // The error is kept and thrown again on this thread once the loop has ended, since an
    // exception must not pass through Qt's event loop.
    command.failed = [&](std::exception_ptr e) {
        error = e;
        return CommandRunner::Wait();
    };
    runner.start(std::move(command));
    // A quit() before exec() has no effect, so entering the loop after the command had already
    // ended would wait for ever.
    if (runner.running())
        untilDone.exec();
    if (error)
        std::rethrow_exception(error);
}

// The list as the window fills it: the patient query, a picture data source, the grid.
struct List
{
    // Kept beside the source so that the benches can put new picture data sources over the same
    // fetched rows without another query.
    std::shared_ptr<TADODataSet> dataSet = std::make_shared<TADODataSet>();
    std::shared_ptr<PictureDataSource> source = std::make_shared<PictureDataSource>();
    double fetchSeconds = 0;

    List(Server &server, const QString &database, QProgressBar *bar = nullptr)
    {
        // The connection is opened before the clock starts, so fetchSeconds leaves it out.
        dataSet->setConnection(server.root(database));
        dataSet->setCommandText(clinical::kPatientQuery);
        QElapsedTimer t;
        t.start();
        if (bar)
            openAsShowDoes(dataSet, bar);
        else
            dataSet->open();
        fetchSeconds = t.nsecsElapsed() / 1e9;
        source->setDataSet(dataSet);
    }
};

struct Figures
{
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    // The value at the share q of the sorted list: for 10 values at(0.5) reads index 5, the sixth
    // smallest, and the bound keeps at(1) on the last one. It sorts ms in place, so the order of
    // adding is lost.
    double at(double q)
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))];
    }
    double max() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    qsizetype over(double limit) const { return std::count_if(ms.begin(), ms.end(), [limit](double v) { return v > limit; }); }
};

// Lets the event loop and the view's workers run for a while, as between a user's key presses.
void idle(int ms)
{
    QElapsedTimer t;
    t.start();
    // Keeps handling events instead of sleeping, so that results posted from worker threads can
    // arrive during the pause.
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Times a selection change for four kinds of picture in four ways: far from the current row, after
// the pointer rested there, with the arrow key held, and with it pressed slowly. Each kind takes
// 12 neighbouring rows, so the third starts at row 24; this counts on the query giving the rows in
// order of hn.
void selectionBench(Server &server)
{
    say(QStringLiteral("\n== Selection change to picture drawn (view 127 × 118, decoded at its size) =="));
    const QString database = QStringLiteral("benchpic_select");
    createList(server, database);
    struct Kind
    {
        const char *what;
        QByteArray a, b;
    };
    std::vector<Kind> kinds;
    kinds.push_back({"JPEG 2000 × 1500", jpegOfAbout(2000, 1500, 200 * 1024, 1, 85), jpegOfAbout(2000, 1500, 200 * 1024, 2, 85)});
    kinds.push_back({"JPEG 4000 × 3000", jpegOfAbout(4000, 3000, 5 * 1024 * 1024, 3, 92), jpegOfAbout(4000, 3000, 5 * 1024 * 1024, 4, 92)});
    // Grain alone does not compress: a PNG of about 5 MB.
    kinds.push_back({"PNG 1600 × 1600", encode(photo(1600, 1600, 5, 255), "PNG", 50), encode(photo(1600, 1600, 6, 255), "PNG", 50)});
    // Pictures of 20 MB, whose decoding takes longer than any stall the window may show.
    kinds.push_back({"JPEG 7000 × 5000", jpegOfAbout(7000, 5000, 20 * 1024 * 1024, 7, 97), jpegOfAbout(7000, 5000, 20 * 1024 * 1024, 8, 97)});
    // hex() doubles the size, so a picture of 20 MB makes a statement of over 40 MB. A global
    // setting holds only for connections made after it, so this must come before db is opened.
    server.root()->execute(QStringLiteral("SET GLOBAL max_allowed_packet = 256 * 1024 * 1024"));
    constexpr int perKind = 12;
    auto db = server.root(database);
    int n = 0;
    for (const Kind &k : kinds) {
        for (int i = 0; i < perKind; ++i)
            db->execute(QStringLiteral("INSERT INTO patient_image VALUES ('%1', 'p.jpg', %2, 0, 0, '2024-01-01')")
                            .arg(QString::number(++n).rightJustified(9, '0'), hex(i % 2 ? k.b : k.a)));
    }
    List list(server, database);
    QWidget window;
    window.resize(963, 563);
    auto *grid = new TDBGrid(&window);
    grid->setGeometry(279, 24, 543, 281);
    auto *view = new TDBImage(&window);
    view->setGeometry(828, 24, 127, 118);
    view->follow(grid);
    window.show();
    QApplication::processEvents();

    // The window's stall: how long the selection change held the event loop. The picture comes
    // from a worker; how long until it is on the screen goes into `untilShown`.
    Figures *untilShown = nullptr;
    // Returns only the time setCurrentIndex took, which is how long the event loop was held. It
    // then waits up to 10 seconds for the view to have nothing pending, so that the next sample
    // doesn't start on top of this one; that whole time goes to untilShown when it is set.
    auto select = [&](int row) {
        QElapsedTimer t;
        t.start();
        grid->setCurrentIndex(list.source->index(row, 0));
        const double ms = t.nsecsElapsed() / 1e6;
        while (view->pending() && t.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (untilShown)
            untilShown->add(t.nsecsElapsed() / 1e6);
        if (view->image().isNull())
            qFatal("nothing drawn");
        return ms;
    };
    for (size_t k = 0; k < kinds.size(); ++k) {
        const int first = int(k) * perKind;
        // A row nothing was decoded ahead for: a click far from the current row.
        Figures cold, coldShown;
        untilShown = &coldShown;
        for (int i = 0; i < 10; ++i) {
            auto fresh = std::make_shared<PictureDataSource>();
            fresh->setDataSet(list.dataSet);
            grid->setDataSource(fresh);
            idle(300);
            // Rows 6 and 7 of the kind in turn, one holding picture a and the other b, so the ten
            // samples cover both evenly.
            cold.add(select(first + 6 + i % 2));
        }
        untilShown = nullptr;
        // The same row clicked after the pointer rested on it for a moment.
        Figures pointed;
        for (int i = 0; i < 10; ++i) {
            auto fresh = std::make_shared<PictureDataSource>();
            fresh->setDataSet(list.dataSet);
            grid->setDataSource(fresh);
            idle(300);
            // Stands in for the mouse coming onto the row; the 120 ms that follow are the
            // pointer's rest before the click.
            emit grid->entered(fresh->index(first + 6 + i % 2, 0));
            idle(120);
            pointed.add(select(first + 6 + i % 2));
        }
        grid->setDataSource(list.source);
        // The arrow key held down (30 a second), and pressed by a user looking at each picture.
        Figures held, stepped;
        for (auto [figures, pause] : {std::pair{&held, 33}, std::pair{&stepped, 250}}) {
            // Goes to the kind's first row without counting it; the 11 rows after it give the
            // samples. select() returns once the picture is drawn, and the pause comes on top of
            // that.
            select(first);
            idle(300);
            for (int row = first + 1; row < first + perKind; ++row) {
                idle(pause);
                figures->add(select(row));
            }
        }
        say(QStringLiteral("%1 (%2 KB, %3 KB), decoded to %4 × %5:")
                .arg(QString::fromUtf8(kinds[k].what))
                .arg(kinds[k].a.size() / 1024)
                .arg(kinds[k].b.size() / 1024)
                .arg(view->image().width())
                .arg(view->image().height()));
        say(QStringLiteral("  a row far from the current one: the window held for median %1 ms, max %2 ms; the picture "
                           "shown after median %3 ms, max %4 ms")
                .arg(cold.at(0.5), 0, 'f', 2)
                .arg(cold.max(), 0, 'f', 2)
                .arg(coldShown.at(0.5), 0, 'f', 2)
                .arg(coldShown.max(), 0, 'f', 2));
        say(QStringLiteral("  the same, clicked 120 ms after the pointer came onto the row: median %1 ms, max %2 ms")
                .arg(pointed.at(0.5), 0, 'f', 2)
                .arg(pointed.max(), 0, 'f', 2));
        say(QStringLiteral("  arrow key held, a row every 33 ms: median %1 ms, max %2 ms").arg(held.at(0.5), 0, 'f', 2).arg(held.max(), 0, 'f', 2));
        say(QStringLiteral("  arrow key pressed every 250 ms: median %1 ms, max %2 ms").arg(stepped.at(0.5), 0, 'f', 2).arg(stepped.max(), 0, 'f', 2));
    }
}

// Builds 100,000 rows on the server out of 20 small seeds, fetches them while watching the
// progress bar, times the health summary, then scrolls through them twice at each of two grid
// heights.
void scrollBench(Server &server)
{
    say(QStringLiteral("\n== Scrolling 100,000 rows, top to bottom a page at a time, each frame painted at once =="));
    const QString database = QStringLiteral("benchpic_scroll");
    createList(server, database);
    auto db = server.root(database);
    // Small pictures of every kind, the broken ones included, spread over the rows.
    std::vector<QByteArray> seeds;
    for (int i = 0; i < 14; ++i)
        seeds.push_back(encode(photo(160, 120, 100 + i, 8), i % 4 == 3 ? "PNG" : "JPEG", 80));
    // The first half of a JPEG. The last seed lacks only its final 10 bytes, so both an early and
    // a late break are covered.
    seeds.push_back(seeds[0].left(seeds[0].size() / 2));
    // A null array, which hex() stores as NULL.
    seeds.push_back(QByteArray());
    seeds.push_back(QByteArray(""));
    seeds.push_back(QByteArray("not a picture at all"));
    seeds.push_back(encode(photo(160, 120, 200, 8), "BMP", 0));
    seeds.push_back(seeds[2].left(seeds[2].size() - 10));
    for (size_t i = 0; i < seeds.size(); ++i)
        db->execute(QStringLiteral("INSERT INTO seed VALUES (%1, %2)").arg(i).arg(hex(seeds[i])));
    QElapsedTimer t;
    t.start();
    // seq_1_to_100000 is a table that MariaDB's Sequence engine supplies by name. Row 23 gets seed
    // 23 % 20 = 3, and each seed lands in 5,000 rows. Every seventh row records a height of 100
    // instead of 120. The blank in "seq % 7" matters, because arg() would take %7 for a place
    // marker.
    db->execute(QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('p', seq, '.jpg'), s.image, "
                               "160, IF(seq % 7 = 0, 100, 120), '2024-01-01' FROM seq_1_to_100000 "
                               "JOIN seed s ON s.id = seq % %1")
                    .arg(seeds.size()));
    // Every third hn gets no patient row, which leaves 33,333 pictures without a match in this
    // table.
    db->execute(QStringLiteral("INSERT INTO patient SELECT LPAD(seq, 9, '0'), 'Mr.', 'Test', 'Person' "
                               "FROM seq_1_to_100000 WHERE seq % 3 <> 0"));
    // Fetched as the window does it, watching the bar meanwhile.
    QProgressBar bar;
    bar.resize(797, 20);
    bar.show();
    QElapsedTimer clock;
    qint64 busyUntil = -1, countingFrom = -1;
    int firstValue = -1, lastValue = -1, maximum = 0;
    QTimer watch;
    watch.setInterval(10);
    // A maximum of 0 is Qt's busy display, and one above the default of 100 means that the bar
    // counts rows. The ticks arrive only because the event loop turns during the fetch, and at 10
    // ms apart the times printed are no finer than that.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (bar.maximum() == 0) {
            busyUntil = clock.elapsed();
        } else if (bar.maximum() > 100) {
            if (countingFrom < 0) {
                countingFrom = clock.elapsed();
                firstValue = bar.value();
            }
            lastValue = bar.value();
            maximum = bar.maximum();
        }
    });
    clock.start();
    watch.start();
    List list(server, database, &bar);
    watch.stop();
    say(QStringLiteral("%1 rows fetched in %2 s; the bar moved as busy for the first %3 s, then counted rows from %4 "
                       "to %5 of %6; empty at the end: %7")
            .arg(list.dataSet->recordCount())
            .arg(list.fetchSeconds, 0, 'f', 2)
            .arg(busyUntil / 1000.0, 0, 'f', 2)
            .arg(firstValue)
            .arg(lastValue)
            .arg(maximum)
            .arg(bar.value() == 0 && bar.maximum() == 100 ? QStringLiteral("yes") : QStringLiteral("no")));

    {
        auto source = std::make_shared<PictureDataSource>();
        source->setDataSet(list.dataSet);
        QElapsedTimer h;
        h.start();
        const QString health = source->health().text().replace('\n', QStringLiteral("; "));
        say(QStringLiteral("health summary of these 100,000 rows: %1 ms (%2)").arg(h.nsecsElapsed() / 1e6, 0, 'f', 1).arg(health));
    }
    for (int height : {281, 1000}) {
        for (const char *pass : {"first pass, nothing known yet", "second pass, every row's header known"}) {
            // The first letter tells the passes apart. The second pass keeps list.source with what
            // the first one learned, though its window and grid are new.
            if (pass[0] == 'f') {
                // A fresh data source knows no row yet.
                list.source = std::make_shared<PictureDataSource>();
                list.source->setDataSet(list.dataSet);
            }
            QWidget window;
            auto *grid = new TDBGrid(&window);
            grid->setGeometry(0, 0, 543, height);
            window.resize(543, height);
            window.show();
            grid->setDataSource(list.source);
            grid->resizeColumnToContents(2);
            QApplication::processEvents();
            QScrollBar *bar = grid->verticalScrollBar();
            Figures frames;
            // Moves a page at a time, held at the maximum so that the bottom is reached exactly:
            // with a maximum of 100 and pages of 30 it paints at 0, 30, 60, 90 and 100. The test
            // comes after the painting, so a grid with nothing to scroll still gives one frame.
            for (int v = 0;; v = qMin(bar->maximum(), v + bar->pageStep())) {
                QElapsedTimer frame;
                frame.start();
                bar->setValue(v);
                // repaint() paints before it returns, where update() would only ask for it later,
                // so the painting falls within the frame's time.
                grid->viewport()->repaint();
                frames.add(frame.nsecsElapsed() / 1e6);
                if (v == bar->maximum())
                    break;
            }
            say(QStringLiteral("grid %1 px high, %2: %3 frames, median %4 ms, 99th %5 ms, max %6 ms, %7 over 16 ms")
                    .arg(height)
                    .arg(QLatin1String(pass))
                    .arg(frames.ms.size())
                    .arg(frames.at(0.5), 0, 'f', 2)
                    .arg(frames.at(0.99), 0, 'f', 2)
                    .arg(frames.max(), 0, 'f', 2)
                    .arg(frames.over(16)));
        }
    }
}

// Times the health summary over rows made from 10 pictures, 200 rows each; those with seed 3 are
// damaged. Each of the five runs takes a new source, so that it starts without what an earlier run
// read.
void healthBench(Server &server)
{
    say(QStringLiteral("\n== Health summary of 2,000 pictures of 200 KB (headers only) =="));
    const QString database = QStringLiteral("benchpic_health");
    createList(server, database);
    auto db = server.root(database);
    const int distinct = 10;
    for (int i = 0; i < distinct; ++i) {
        QByteArray b = jpegOfAbout(2000, 1500, 200 * 1024, 50 + i, 85);
        if (i == 3)
            b = b.left(b.size() - 5000); // a damaged one, read through to its start
        db->execute(QStringLiteral("INSERT INTO seed VALUES (%1, %2)").arg(i).arg(hex(b)));
    }
    db->execute(QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'p.jpg', s.image, 2000, 1500, "
                               "'2024-01-01' FROM seq_1_to_2000 JOIN seed s ON s.id = seq % %1")
                    .arg(distinct));
    List list(server, database);
    say(QStringLiteral("%1 rows, %2 MB fetched in %3 s")
            .arg(list.dataSet->recordCount())
            .arg(list.dataSet->payloadBytes() / (1024 * 1024))
            .arg(list.fetchSeconds, 0, 'f', 2));
    for (int run = 1; run <= 5; ++run) {
        auto source = std::make_shared<PictureDataSource>();
        source->setDataSet(list.dataSet);
        QElapsedTimer t;
        t.start();
        const PictureDataSource::Health h = source->health();
        // Read before text() is called, so only health() itself is timed.
        const double ms = t.nsecsElapsed() / 1e6;
        say(QStringLiteral("run %1: %2 ms  (%3)").arg(run).arg(ms, 0, 'f', 2).arg(h.text().replace('\n', QStringLiteral("; "))));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QApplication is constructed, which picks its platform then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application::initialize();
    try {
        // Sections by name (selection, scrolling, health), all of them by default.
        const QStringList only = app.arguments().mid(1);
        auto wanted = [&only](const char *name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
        // Inside the try block, so that a database error stops the server through its destructor
        // before the message is printed.
        Server server;
        if (wanted("selection"))
            selectionBench(server);
        if (wanted("scrolling"))
            scrollBench(server);
        if (wanted("health"))
            healthBench(server);
    } catch (const EDatabaseError &e) {
        std::fprintf(stderr, "database error: %s\n", e.what());
        return 1;
    }
    return 0;
}
