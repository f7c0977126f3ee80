// The check engine on its own, as a headless checker drives it: rows in memory, a pool of the
// test's own. Every row gets one verdict, the rows asked for come first, rows may stream in,
// and a cancel stops it at once. What the verdicts say is the window tests' business.
#include <atomic>
#include <mutex>
#include <set>

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include "pictures/PictureCheck.h"
#include "tests/support/SamplePictures.h"

using pictures::PictureCheck;
using pictures::RowVerdict;

namespace {

// What the sink was given, from any thread.
struct Received
{
    std::mutex mutex;
    std::vector<qsizetype> rows; // in the order delivered
    int batches = 0;
    size_t largestBatch = 0;
    std::atomic<int> finished{0};
    QSemaphore firstBatch;

    PictureCheck::Sink sink()
    {
        return [this](std::vector<RowVerdict> &&batch) {
            std::lock_guard lock(mutex);
            ++batches;
            largestBatch = std::max(largestBatch, batch.size());
            for (const RowVerdict &v : batch)
                rows.push_back(v.row);
            if (batches == 1)
                firstBatch.release();
        };
    }
    PictureCheck::Finished done()
    {
        return [this] { ++finished; };
    }
    std::vector<qsizetype> got()
    {
        std::lock_guard lock(mutex);
        return rows;
    }
};

// A list in memory: small pictures of a few kinds, and NULLs.
struct List
{
    std::vector<QByteArray> values;
    std::vector<bool> nulls;

    explicit List(int rows, const QByteArray &picture = samples::solid(Qt::darkCyan, 40, 30, "PNG"))
    {
        for (int r = 0; r < rows; ++r) {
            nulls.push_back(r % 7 == 3);
            values.push_back(r % 5 == 1 ? QByteArray("") : picture);
        }
    }
    PictureCheck::Reader reader() const
    {
        return [this](qsizetype r) { return PictureCheck::Picture{values[size_t(r)], nulls[size_t(r)]}; };
    }
};

pictures::CheckOptions options(QThreadPool *pool, int workers, int batchRows)
{
    pictures::CheckOptions o;
    o.pool = pool;
    o.workers = workers;
    o.batchRows = batchRows;
    o.batchMilliseconds = 1000;
    return o;
}

} // namespace

class TestPictureCheck : public QObject
{
    Q_OBJECT
private slots:
    void everyRowOnceAndThenFinished()
    {
        const int rows = 3000;
        List list(rows);
        Received got;
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        auto check = PictureCheck::create(list.reader(), got.sink(), got.done(), options(&pool, 0, 100));
        check->start(rows);
        QVERIFY(check->wait(60000));
        QVERIFY(check->finished());
        QCOMPARE(check->checkedCount(), rows);
        QCOMPARE(got.finished.load(), 1);
        const std::vector<qsizetype> delivered = got.got();
        QCOMPARE(delivered.size(), size_t(rows));
        QCOMPARE(std::set<qsizetype>(delivered.begin(), delivered.end()).size(), size_t(rows));
        // In batches, never one verdict at a time, never more than asked for.
        QVERIFY(got.batches < rows / 10);
        QVERIFY(got.largestBatch <= 100);
    }

    void anEmptyListIsFinishedAtOnce()
    {
        List list(0);
        Received got;
        auto check = PictureCheck::create(list.reader(), got.sink(), got.done());
        check->start(0);
        QVERIFY(check->finished());
        QCOMPARE(got.finished.load(), 1);
    }

    // One worker, so the order is the order of taking.
    void preferredRowsComeFirst()
    {
        const int rows = 400;
        List list(rows);
        Received got;
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        auto check = PictureCheck::create(list.reader(), got.sink(), got.done(), options(&pool, 1, 1000));
        check->prefer({399, 398, 250, 250, 7000, -1});
        check->start(rows);
        QVERIFY(check->wait(60000));
        const std::vector<qsizetype> delivered = got.got();
        QCOMPARE(delivered.size(), size_t(rows));
        QCOMPARE(std::vector<qsizetype>(delivered.begin(), delivered.begin() + 4), (std::vector<qsizetype>{399, 398, 250, 0}));
        QCOMPARE(delivered.back(), qsizetype(397));
    }

    // A list that arrives in parts: checked as it comes, finished only after its end.
    void rowsThatStreamIn()
    {
        List list(900);
        Received got;
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        auto check = PictureCheck::create(list.reader(), got.sink(), got.done(), options(&pool, 0, 50));
        check->addRows(300);
        QTRY_COMPARE(check->checkedCount(), 300);
        QVERIFY(!check->finished());
        QCOMPARE(got.finished.load(), 0);
        check->addRows(900);
        QTRY_COMPARE(check->checkedCount(), 900);
        QCOMPARE(got.finished.load(), 0);
        check->endOfRows();
        QVERIFY(check->finished());
        QCOMPARE(got.finished.load(), 1);
        const std::vector<qsizetype> delivered = got.got();
        QCOMPARE(std::set<qsizetype>(delivered.begin(), delivered.end()).size(), size_t(900));
    }

    // Pictures that take a while to decode: cancelled after the first batch, nothing more is
    // delivered, the workers are gone within a picture, and the rest is never started.
    void cancelStopsAtOnce()
    {
        const int rows = 400;
        List list(rows, samples::encode(samples::scene(2400, 1800), "PNG"));
        Received got;
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        auto check = PictureCheck::create(list.reader(), got.sink(), got.done(), options(&pool, 0, 1));
        check->start(rows);
        QVERIFY(got.firstBatch.tryAcquire(1, 60000));
        check->cancel();
        const size_t atCancel = got.got().size();
        QVERIFY(check->cancelled());
        QVERIFY(check->wait(10000));
        QVERIFY(pool.waitForDone(10000));
        QCOMPARE(got.got().size(), atCancel);
        QVERIFY(atCancel < size_t(rows) / 2);
        QVERIFY(!check->finished());
        QCOMPARE(got.finished.load(), 0);
        // Nor does anything come of rows added after it.
        check->addRows(rows + 10);
        QVERIFY(pool.waitForDone(10000));
        QCOMPARE(got.got().size(), atCancel);
    }
};

QTEST_MAIN(TestPictureCheck)
#include "tst_picturecheck.moc"
