// The executor's promise to its callers: a job's `done` runs on the context's thread from its
// event loop, never inside the call that started the job, however fast the job ends, and not at
// all once the context is gone.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QTest>
#include <QThread>

#include "exec/Executor.h"

class TestExecutor : public QObject
{
    Q_OBJECT
private slots:
    void doneRunsLaterOnTheContextsThread()
    {
        // A job that ends at once may end before its continuation is attached, the more often the
        // busier the cores: many of them, beside threads that keep every core busy.
        std::atomic<bool> busy{true};
        std::vector<std::thread> spinners;
        for (int t = 0; t < 2 * QThread::idealThreadCount(); ++t)
            spinners.emplace_back([&busy] {
                while (busy)
                    ;
            });
        QObject context;
        int inside = 0, later = 0, elsewhere = 0;
        for (int i = 0; i < 100; ++i) {
            bool starting = true;
            exec::run(exec::Lane::Work, &context, [i] { return i; }, [&, i](QFuture<int> ended) {
                if (starting)
                    ++inside;
                else if (ended.result() == i)
                    ++later;
                if (QThread::currentThread() != context.thread())
                    ++elsewhere;
            });
            starting = false;
            QVERIFY(QTest::qWaitFor([&] { return later + inside == i + 1; }, 30000));
        }
        busy = false;
        for (std::thread &t : spinners)
            t.join();
        QCOMPARE(inside, 0);
        QCOMPARE(elsewhere, 0);
        QCOMPARE(later, 100);
    }

    void doneOfAContextGoneNeverRuns()
    {
        std::atomic<bool> release{false};
        std::atomic<int> ran{0};
        auto context = std::make_unique<QObject>();
        bool called = false;
        exec::run(exec::Lane::Work, context.get(), [&] {
            while (!release)
                QThread::yieldCurrentThread();
            ++ran;
        }, [&](QFuture<void>) { called = true; });
        context.reset();
        release = true;
        QTRY_COMPARE_WITH_TIMEOUT(ran.load(), 1, 30000);
        QVERIFY(exec::waitForAll(QDeadlineTimer(30000)));
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

QTEST_MAIN(TestExecutor)
#include "tst_executor.moc"
