// The rows between a data source and its grid, from rows in memory: every row in the list's
// order, only the problem rows, worst verdict first, or both, while the check's verdicts arrive
// and as the user switches between them. What the filter shows is compared with the rows worked
// out here from the data source's verdicts, and with the rows a view following the filter's
// signals alone would show.
#include <algorithm>
#include <functional>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include "models/ColumnOrder.h"
#include "models/PictureDataSource.h"
#include "models/ProblemFilter.h"
#include "models/Roles.h"
#include "tests/support/MemoryRows.h"
#include "tests/support/SamplePictures.h"

namespace {

using testing::MemoryRows;

TField field(const char *name, TFieldKind kind, SQLSMALLINT type)
{
    return testing::memoryField(name, kind, type);
}

// A patient list of every kind of picture, mixed so that problems of each rank lie among fine
// rows and the check's batches bring rows of several ranks at once.
std::shared_ptr<RowSet> patientRows(int count)
{
    // Pictures large enough that checking 1,500 of them takes a good part of a second on every
    // core, so that their verdicts come in several batches even on a busy machine.
    const QByteArray jpeg = samples::encode(samples::scene(960, 640, 7), "JPEG");
    const QByteArray png = samples::encode(samples::scene(800, 600, 3), "PNG");
    std::vector<std::vector<QByteArray>> rows;
    for (int r = 0; r < count; ++r) {
        QByteArray image = r % 2 ? jpeg : png;
        QByteArray width = r % 2 ? "960" : "800", height = r % 2 ? "640" : "600";
        switch ((r * 7) % 23) {
        case 3: image = QByteArray(); break;                      // NULL
        case 5: image = QByteArray(""); break;                    // empty
        case 8: image = samples::randomBytes(300, quint32(r)); break; // not a picture
        case 13: image = jpeg.left(jpeg.size() / 2); break;       // damaged
        case 17: width = "99"; break;                             // stored size differs
        default: break;
        }
        rows.push_back({QByteArray::number(r).rightJustified(9, '0'), image, width, height});
    }
    return std::make_shared<MemoryRows>(QList<TField>{field("hn", TFieldKind::Text, SQL_VARCHAR),
                                                      field("image", TFieldKind::Binary, SQL_LONGVARBINARY),
                                                      field("width", TFieldKind::Integer, SQL_INTEGER),
                                                      field("height", TFieldKind::Integer, SQL_INTEGER)},
                                        std::move(rows));
}

// The source rows the filter should show, worked out from the verdicts and, when sorted by a
// column of patientRows(), its values: hn as text, width as a number.
QList<int> expected(const PictureDataSource &ds, bool problemsOnly, bool sorted, int column = -1,
                    Qt::SortOrder order = Qt::AscendingOrder)
{
    QList<int> rows;
    for (int r = 0; r < ds.rowCount(); ++r)
        if (!problemsOnly || ds.isProblem(r))
            rows << r;
    if (column >= 0) {
        const auto rowSet = ds.dataSet();
        auto less = [&](int a, int b) {
            const QByteArray x = rowSet->bytes(a, column), y = rowSet->bytes(b, column);
            return column == 0 ? x < y : x.toInt() < y.toInt();
        };
        std::stable_sort(rows.begin(), rows.end(),
                         [&](int a, int b) { return order == Qt::AscendingOrder ? less(a, b) : less(b, a); });
    }
    if (sorted)
        std::stable_sort(rows.begin(), rows.end(), [&ds](int a, int b) { return ds.verdictRank(a) < ds.verdictRank(b); });
    return rows;
}

QList<int> shown(const ProblemFilter &f)
{
    QList<int> rows;
    for (int r = 0; r < f.rowCount(); ++r)
        rows << f.sourceRow(r);
    return rows;
}

// The rows as a view knows them from the filter's signals alone: inserted and removed where
// the signals say, moved where the persistent indexes went.
class SignalledRows
{
public:
    explicit SignalledRows(ProblemFilter &f)
        : m_f(f)
    {
        m_rows = shown(f);
        QObject::connect(&f, &QAbstractItemModel::rowsInserted, &m_context, [this](const QModelIndex &, int first, int last) {
            for (int r = first; r <= last; ++r)
                m_rows.insert(r, m_f.sourceRow(r));
        });
        QObject::connect(&f, &QAbstractItemModel::rowsRemoved, &m_context,
                         [this](const QModelIndex &, int first, int last) { m_rows.remove(first, last - first + 1); });
        QObject::connect(&f, &QAbstractItemModel::modelReset, &m_context, [this] { m_rows = shown(m_f); });
        QObject::connect(&f, &QAbstractItemModel::layoutAboutToBeChanged, &m_context, [this] {
            m_kept.clear();
            for (int r = 0; r < m_f.rowCount(); ++r)
                m_kept.emplace_back(QPersistentModelIndex(m_f.index(r, 1)), m_rows.value(r, -1));
        });
        QObject::connect(&f, &QAbstractItemModel::layoutChanged, &m_context, [this] {
            QList<int> rows(m_f.rowCount(), -1);
            for (const auto &[index, source] : m_kept) {
                if (!index.isValid() || index.column() != 1 || index.row() >= rows.size())
                    ++m_lost;
                else
                    rows[index.row()] = source;
            }
            m_rows = rows;
            m_kept.clear();
        });
    }
    QList<int> rows() const { return m_rows; }
    int lost() const { return m_lost; }

private:
    ProblemFilter &m_f;
    QObject m_context;
    QList<int> m_rows;
    std::vector<std::pair<QPersistentModelIndex, int>> m_kept;
    int m_lost = 0;
};

} // namespace

class TestFilter : public QObject
{
    Q_OBJECT
private:
    static void compareAll(const ProblemFilter &f, const PictureDataSource &ds, const SignalledRows &seen)
    {
        const QList<int> want = expected(ds, f.problemsOnly(), f.sortedByVerdict(), f.sortColumn(), f.sortOrder());
        QCOMPARE(shown(f), want);
        QCOMPARE(seen.rows(), want);
        QCOMPARE(seen.lost(), 0);
        QList<int> back(ds.rowCount(), -1);
        for (int r = 0; r < want.size(); ++r)
            back[want[r]] = r;
        for (int s = 0; s < ds.rowCount(); ++s)
            QCOMPARE(f.rowOf(s), back[s]);
        QCOMPARE(f.rowOf(ds.rowCount()), -1);
        QCOMPARE(f.sourceRow(int(want.size())), -1);
    }

private slots:
    void initTestCase() { qRegisterMetaType<QList<QPersistentModelIndex>>(); }

    // Chosen while the check runs; then the user switches, and late verdicts (a picture found
    // damaged when it is opened) arrive in each mode. Sorted by a column as well, the verdict
    // comes first and the column orders within it.
    void followsVerdictsAndSwitches_data()
    {
        QTest::addColumn<bool>("problemsOnly");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::newRow("every row") << false << false << -1 << Qt::AscendingOrder;
        QTest::newRow("problems only") << true << false << -1 << Qt::AscendingOrder;
        QTest::newRow("sorted") << false << true << -1 << Qt::AscendingOrder;
        QTest::newRow("problems only, sorted") << true << true << -1 << Qt::AscendingOrder;
        QTest::newRow("by hn, descending") << false << false << 0 << Qt::DescendingOrder;
        QTest::newRow("by width") << false << false << 2 << Qt::AscendingOrder;
        QTest::newRow("problems only, by width, descending") << true << false << 2 << Qt::DescendingOrder;
        QTest::newRow("sorted, by width") << false << true << 2 << Qt::AscendingOrder;
        QTest::newRow("problems only, sorted, by hn, descending") << true << true << 0 << Qt::DescendingOrder;
    }
    void followsVerdictsAndSwitches()
    {
        QFETCH(bool, problemsOnly);
        QFETCH(bool, sorted);
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        PictureDataSource ds;
        ProblemFilter f;
        QAbstractItemModelTester tester(&f, QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.setDataSource(&ds);
        f.setProblemsOnly(problemsOnly);
        f.setSortedByVerdict(sorted);
        SignalledRows seen(f);
        QSignalSpy finished(&ds, &PictureDataSource::checkFinished);
        QSignalSpy progress(&ds, &PictureDataSource::checkProgress);
        ds.setDataSet(patientRows(1500));
        if (column >= 0) {
            // While the verdicts come in.
            f.setColumnOrder(column, order, columnorder::ranks(*ds.dataSet(), column));
            QCOMPARE(f.sortColumn(), column);
            compareAll(f, ds, seen);
        }
        QVERIFY(finished.wait(60000));
        // The verdicts came in more than one batch, so rows joined and moved on the way.
        QVERIFY2(progress.size() > 1, qPrintable(QString::number(progress.size())));
        compareAll(f, ds, seen);
        QVERIFY(!expected(ds, true, false).isEmpty());

        int damaged = 0;
        auto damageSome = [&] {
            // Fine rows, found damaged later: they join the problems, or move to the top.
            for (int s : {0, 1, 2, 700, 1498, 1499}) {
                if (ds.verdictRank(s) != 7)
                    continue;
                const int r = f.rowOf(s);
                if (r >= 0)
                    f.reportDecoded(r, pictures::State::Damaged, QStringLiteral("Damaged %1").arg(++damaged));
                else
                    ds.reportDecoded(s, pictures::State::Damaged, QStringLiteral("Damaged %1").arg(++damaged));
                compareAll(f, ds, seen);
                if (QTest::currentTestFailed())
                    return;
                break;
            }
        };
        const QList<std::function<void()>> steps = {
            [&] { f.setProblemsOnly(!f.problemsOnly()); },
            [&] { f.setSortedByVerdict(!f.sortedByVerdict()); },
            damageSome,
            [&] { f.setProblemsOnly(!f.problemsOnly()); },
            damageSome,
            [&] { f.setSortedByVerdict(!f.sortedByVerdict()); },
            damageSome,
            [&] { f.setProblemsOnly(!f.problemsOnly()); },
            [&] { f.setSortedByVerdict(!f.sortedByVerdict()); },
            damageSome,
            // The column's order turned round, and back to the list's own.
            [&] {
                if (f.sortColumn() >= 0)
                    f.setColumnOrder(column, f.sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder,
                                     columnorder::ranks(*ds.dataSet(), column));
            },
            damageSome,
            [&] { f.setColumnOrder(-1, Qt::AscendingOrder, {}); },
            damageSome,
        };
        for (const auto &step : steps) {
            step();
            compareAll(f, ds, seen);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(damaged >= 3);

        // A new list behind the same filter: the mode stays, the rows are the new list's, and a
        // column's order, which was the old rows', goes.
        if (column >= 0)
            f.setColumnOrder(column, order, columnorder::ranks(*ds.dataSet(), column));
        finished.clear();
        ds.setDataSet(patientRows(300));
        QCOMPARE(f.sortColumn(), -1);
        compareAll(f, ds, seen);
        QVERIFY(finished.wait(60000));
        compareAll(f, ds, seen);
    }

    // A persistent index (the grid's current row) stays on its row when others move.
    void currentRowStaysOnItsRow()
    {
        PictureDataSource ds;
        ProblemFilter f;
        f.setDataSource(&ds);
        QSignalSpy finished(&ds, &PictureDataSource::checkFinished);
        ds.setDataSet(patientRows(200));
        QVERIFY(finished.wait(60000));
        int problem = -1;
        for (int s = 150; s < 200 && problem < 0; ++s)
            if (ds.isProblem(s))
                problem = s;
        QVERIFY(problem >= 0);
        const QPersistentModelIndex current(f.index(problem, 0));
        f.setSortedByVerdict(true);
        QVERIFY(current.row() < problem);
        QCOMPARE(f.sourceRow(current.row()), problem);
        f.setProblemsOnly(true);
        QCOMPARE(f.sourceRow(current.row()), problem);
        // Sorted by a column as well, and the column turned round.
        f.setColumnOrder(0, Qt::DescendingOrder, columnorder::ranks(*ds.dataSet(), 0));
        QCOMPARE(f.sourceRow(current.row()), problem);
        f.setSortedByVerdict(false);
        QCOMPARE(f.sourceRow(current.row()), problem);
        f.setProblemsOnly(false);
        QCOMPARE(current.row(), 199 - problem);
        f.setColumnOrder(-1, Qt::AscendingOrder, {});
        QCOMPARE(current.row(), problem);
    }

    // Every row in the list's order: the data source's rows, roles and titles as they are.
    // A list without pictures has no problem rows and no verdicts to sort by.
    void passesThrough()
    {
        std::vector<std::vector<QByteArray>> rows;
        for (int r = 0; r < 50; ++r)
            rows.push_back({QByteArray::number(r), QByteArray("note ") + QByteArray::number(r % 7)});
        TDataSource ds;
        ds.setDataSet(std::make_shared<MemoryRows>(
            QList<TField>{field("person_id", TFieldKind::Integer, SQL_INTEGER), field("note", TFieldKind::Text, SQL_VARCHAR)},
            std::move(rows)));
        ProblemFilter f;
        QAbstractItemModelTester tester(&f, QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.setDataSource(&ds);
        QVERIFY(!f.pictureSource());
        QCOMPARE(f.rowCount(), 50);
        QCOMPARE(f.columnCount(), 2);
        for (int r : {0, 17, 49}) {
            for (int c = 0; c < 2; ++c) {
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::TextAlignmentRole), int(RawBytesRole), int(IsNullRole)})
                    QCOMPARE(f.index(r, c).data(role), ds.index(r, c).data(role));
                QCOMPARE(f.mapToSource(f.index(r, c)), ds.index(r, c));
                QCOMPARE(f.mapFromSource(ds.index(r, c)), f.index(r, c));
            }
            QCOMPARE(f.headerData(r, Qt::Vertical), ds.headerData(r, Qt::Vertical));
        }
        QCOMPARE(f.headerData(1, Qt::Horizontal), QVariant(QStringLiteral("note")));
        QVERIFY(!f.index(50, 0).isValid());

        f.setSortedByVerdict(true);
        QCOMPARE(f.rowCount(), 50);
        QCOMPARE(f.sourceRow(49), 49);
        QSignalSpy removed(&f, &QAbstractItemModel::rowsRemoved);
        f.setProblemsOnly(true);
        QCOMPARE(f.rowCount(), 0);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(f.rowOf(3), -1);
        QVERIFY(!f.hasChildren());
        QCOMPARE(f.headerData(0, Qt::Horizontal), QVariant(QStringLiteral("person_id")));
        f.setProblemsOnly(false);
        QCOMPARE(f.rowCount(), 50);
        QCOMPARE(f.rowOf(3), 3);
    }
};

QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
