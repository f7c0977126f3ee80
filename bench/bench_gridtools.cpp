// Find and sort in a grid of a million rows held in memory, shaped like the benchmark's set M
// (hn, the patient's name from a few Thai and Latin parts, a picture, image_name, width, height,
// capture_date), through the real grid and its tools offscreen:
//   - each key typed into the find bar until the grid stands on the first match;
//   - each click on a column's header (ascending, descending, the list's own order) until the
//     rows stand in that order;
//   - the longest the event loop stood still meanwhile;
// beside, in the same run, a plain single-threaded scan of the same bytes (std::string_view::find)
// and a plain std::stable_sort of the row numbers by the raw bytes.
// Run it from the build folder: bench/bench_gridtools [--rows N] [--order-only]
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include "models/ColumnOrder.h"
#include "models/TDataSource.h"
#include "widgets/GridFind.h"
#include "widgets/PictureListTools.h"
#include "widgets/TDBGrid.h"

namespace {

// Every value in one arena, offsets beside it: a million rows in some 100 MB.
class ArenaRows : public RowSet
{
public:
    explicit ArenaRows(QList<TField> fields)
        : m_fields(std::move(fields))
    {
    }
    void add(const std::vector<std::string> &values)
    {
        for (const std::string &v : values) {
            m_starts.push_back(m_bytes.size());
            m_bytes += v;
        }
        ++m_rows;
    }
    void finish() { m_starts.push_back(m_bytes.size()); }
    qsizetype recordCount() const override { return m_rows; }
    int fieldCount() const override { return int(m_fields.size()); }
    const TField &field(int column) const override { return m_fields[column]; }
    bool isNull(qsizetype row, int column) const override { return column == 6 && raw(row, column).isEmpty(); }
    QByteArrayView raw(qsizetype row, int column) const override
    {
        const size_t k = size_t(row) * size_t(m_fields.size()) + size_t(column);
        return QByteArrayView(m_bytes.data() + m_starts[k], qsizetype(m_starts[k + 1] - m_starts[k]));
    }

private:
    QList<TField> m_fields;
    std::string m_bytes;
    std::vector<size_t> m_starts;
    qsizetype m_rows = 0;
};

TField field(const char *name, TFieldKind kind)
{
    TField f;
    f.name = QLatin1String(name);
    f.kind = kind;
    return f;
}

std::shared_ptr<ArenaRows> rowsLikeM(int n)
{
    const char *const pnames[] = {"นาย", "นาง", "นางสาว", "ด.ช.", "Mr."};
    const char *const fnames[] = {"สมชาย", "สมศรี", "มาลี", "ธนา", "ประเสริฐ", "John", "บุญมี", "วิชัย"};
    const char *const lnames[] = {"ใจดี", "รักไทย", "สุขสันต์", "ศรีสุข", "Smith", "มีสุข", "พงษ์ไทย"};
    auto rows = std::make_shared<ArenaRows>(QList<TField>{
        field("hn", TFieldKind::Text), field("fullname", TFieldKind::Text), field("image", TFieldKind::Binary),
        field("image_name", TFieldKind::Text), field("width", TFieldKind::Integer), field("height", TFieldKind::Integer),
        field("capture_date", TFieldKind::Date)});
    QRandomGenerator rng(0x5eed);
    for (int i = 0; i < n; ++i) {
        const int p = i / 2; // two pictures a patient, as in M
        char hn[16];
        std::snprintf(hn, sizeof hn, "%09d", p + 1);
        char date[16];
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 10 + int(rng.bounded(15)), 1 + int(rng.bounded(12)),
                      1 + int(rng.bounded(28)));
        rows->add({hn, std::string(pnames[p % 5]) + fnames[p % 8] + "  " + lnames[p % 7], std::string(16, char(i)),
                   "img" + std::to_string(i) + ".jpg", std::to_string(320 + int(rng.bounded(1600))),
                   std::to_string(240 + int(rng.bounded(1200))), i % 97 == 0 ? std::string() : std::string(date)});
    }
    rows->finish();
    return rows;
}

// The longest the event loop went without turning, while `until` is false.
struct Stall
{
    qint64 longest = 0;
    void run(const std::function<bool()> &until)
    {
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.restart());
        });
        tick.start();
        QElapsedTimer limit;
        limit.start();
        while (!until() && limit.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, gap.elapsed());
    }
};

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int n = 1000000;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--rows")); at >= 0 && at + 1 < args.size())
        n = args[at + 1].toInt();

    QElapsedTimer t;
    t.start();
    const std::shared_ptr<ArenaRows> rows = rowsLikeM(n);
    std::printf("%d rows in memory in %.0f ms\n", n, double(t.elapsed()));

    // The order alone, on this thread (spread over the pool inside).
    std::printf("\nthe order of each column alone (ms):");
    for (int column : {0, 1, 3, 4, 6}) {
        QElapsedTimer k;
        k.start();
        const std::vector<int> ranks = columnorder::ranks(*rows, column);
        std::printf(" %s %.1f", rows->field(column).name.toUtf8().constData(), ms(k.nsecsElapsed()));
    }
    std::printf("\n");
    if (args.contains(QStringLiteral("--order-only")))
        return 0;
    if (args.contains(QStringLiteral("--probe"))) {
        for (int column : {1, 3}) {
            std::atomic_bool done{false};
            QElapsedTimer k;
            k.start();
            QThreadPool::globalInstance()->start([&] { columnorder::ranks(*rows, column); done = true; });
            Stall stall;
            stall.run([&] { return done.load(); });
            std::printf("probe %d: %.1f ms, stall %lld\n", column, ms(k.nsecsElapsed()), stall.longest);
        }
    }

    auto source = std::make_shared<TDataSource>();
    source->setDataSet(rows);
    TDBGrid grid;
    grid.resize(900, 500);
    auto *tools = new PictureListTools(&grid, QStringLiteral("report.csv"));
    grid.setDataSource(source);
    grid.show();
    QApplication::setActiveWindow(&grid);
    QCoreApplication::processEvents();

    // Find: key by key, until the grid stands on the match.
    const std::vector<int> columns = GridFind::searchColumns(*rows);
    std::printf("\nfind, per key (ms): the grid until it stands on the match, its longest stall; a plain scan\n");
    for (const QString &typed : {QStringLiteral("สมชาย ใจ"), QStringLiteral("img99999"), QStringLiteral("000499")}) {
        grid.setCurrentIndex(grid.model()->index(0, 0));
        grid.setFocus();
        QTest::keyClick(&grid, Qt::Key_F, Qt::ControlModifier);
        GridFind *find = tools->find();
        QLineEdit *field = find->field();
        field->clear();
        QCoreApplication::processEvents();
        QString sofar;
        qint64 worst = 0, worstStall = 0;
        std::vector<qint64> each;
        for (const QChar c : typed) {
            sofar += c;
            QSignalSpy searched(find, &GridFind::searched);
            Stall stall;
            QElapsedTimer k;
            k.start();
            if (c.unicode() < 0x80) {
                QTest::keyClick(field, c.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
            stall.run([&] { return find->ready() && (searched.size() > 0 || GridFind::wordsOf(sofar).isEmpty()); });
            const qint64 took = k.nsecsElapsed();
            each.push_back(took);
            worst = std::max(worst, took);
            worstStall = std::max(worstStall, stall.longest);
        }
        // The reference: every row's three columns scanned once for the first word, one thread.
        const QByteArray word = GridFind::wordsOf(typed).first();
        QElapsedTimer plain;
        plain.start();
        qsizetype hits = 0;
        for (qsizetype r = 0; r < rows->recordCount(); ++r)
            for (int c : columns) {
                const QByteArrayView v = rows->raw(r, c);
                if (std::string_view(v.data(), size_t(v.size())).find(std::string_view(word.data(), size_t(word.size())))
                    != std::string_view::npos) {
                    ++hits;
                    break;
                }
            }
        const qint64 plainNs = plain.nsecsElapsed();
        std::sort(each.begin(), each.end());
        std::printf("  \"%s\": %zu keys, median %.1f, worst %.1f, longest stall %lld; plain scan %.1f (%lld rows); %s\n",
                    typed.toUtf8().constData(), each.size(), ms(each[each.size() / 2]), ms(worst), worstStall, ms(plainNs),
                    hits, find->status().toUtf8().constData());
        field->clear();
        QTest::keyClick(field, Qt::Key_Escape);
    }

    // Sort: each header clicked three times.
    std::printf("\nsort, per click (ms): until the rows stand in order, the grid's longest stall; a plain stable_sort\n");
    QHeaderView *header = grid.horizontalHeader();
    for (int column : {0, 1, 3, 4, 6}) {
        std::printf("  %-13s", rows->field(column).name.toUtf8().constData());
        for (int click = 0; click < 3; ++click) {
            grid.scrollTo(grid.model()->index(grid.currentRow(), column));
            QCoreApplication::processEvents();
            QSignalSpy applied(&grid, &TDBGrid::columnSortApplied);
            const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
            Stall stall;
            QElapsedTimer k;
            k.start();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
            stall.run([&] { return applied.size() > 0; });
            std::printf(" %s %.1f (stall %lld)", click == 0 ? "asc" : click == 1 ? "desc" : "none", ms(k.nsecsElapsed()),
                        stall.longest);
        }
        std::vector<int> order(size_t(rows->recordCount()));
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        QElapsedTimer plain;
        plain.start();
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const QByteArrayView x = rows->raw(a, column), y = rows->raw(b, column);
            return std::string_view(x.data(), size_t(x.size())) < std::string_view(y.data(), size_t(y.size()));
        });
        std::printf("; plain %.1f\n", ms(plain.nsecsElapsed()));
    }
    return 0;
}
