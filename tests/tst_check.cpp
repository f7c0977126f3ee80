// The check of every picture after Show, through the real window against the real server:
// verdicts that agree with independent decoders without a row being selected, the cells and
// the summary while it runs and after, the bar, a new Show and closing the window stopping it,
// and memory on a list of large pictures.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "models/PictureDataSource.h"
#include "tests/support/IndependentDecoders.h"
#include "tests/support/Reliability.h"
#include "tests/support/SamplePictures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Window.h"
#include "ui/OrvaneUnit.h"
#include "widgets/TDBGrid.h"

using namespace testing;

namespace {

const QString kTables = QStringLiteral(
    "CREATE TABLE patient_image (hn VARCHAR(9), image_name VARCHAR(150), image LONGBLOB, width INT, height INT, "
    "capture_date DATE)");
const QString kPatients = QStringLiteral("CREATE TABLE patient (hn VARCHAR(9), pname VARCHAR(25), fname VARCHAR(100), lname VARCHAR(100))");
const QString kPersons = QStringLiteral("CREATE TABLE person_image (person_id INT, image LONGBLOB)");

QString hex(const QByteArray &bytes)
{
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

// The kinds of damage stored files suffer, each at a fixed place so that runs agree.
QByteArray damage(const QByteArray &bytes, const QString &kind)
{
    QByteArray b = bytes;
    const qsizetype mid = b.size() / 2;
    if (kind == QLatin1String("cut short"))
        return b.left(b.size() * 6 / 10);
    if (kind == QLatin1String("last bytes lost"))
        return b.chopped(16);
    if (kind == QLatin1String("bytes overwritten")) {
        QRandomGenerator random(7);
        for (qsizetype i = mid; i < mid + 64; ++i)
            b[i] = char(random.bounded(256));
        return b;
    }
    if (kind == QLatin1String("1 KB zeroed")) {
        std::memset(b.data() + b.size() * 4 / 10, 0, 1024);
        return b;
    }
    if (kind == QLatin1String("4 KB missing"))
        return b.left(mid) + b.mid(mid + 4096);
    qFatal("no such damage");
}

PictureDataSource *picturesOf(const TDBGrid *grid)
{
    return qobject_cast<PictureDataSource *>(grid->dataSource().get());
}

// A large picture that is small to store: one colour, compressed as far as it goes.
QByteArray largePng()
{
    QImage image(2000, 2000, QImage::Format_RGB32);
    image.fill(QColor(20, 90, 160));
    return samples::encode(image, "PNG", 0);
}

} // namespace

class TestCheck : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TFormOrvane> m_form;
    QTemporaryDir m_tmp;
    QStringList m_hns;       // the corpus's rows, in the list's order
    QList<bool> m_damaged;   // as the independent decoders say
    QStringList m_kinds;

    template<typename T = QWidget>
    T *w(const char *name) const
    {
        return child<T>(m_form.get(), name);
    }
    TDBGrid *grid1() const { return w<TDBGrid>("DBGrid1"); }
    QList<SeenBox> show(const QString &database)
    {
        w<QLineEdit>("txtDatabase")->setText(database);
        return closingBoxes([this] { w<QPushButton>("Button1")->click(); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        const QImage image = samples::scene(640, 480);
        const QList<QPair<QString, QByteArray>> bases = {
            {QStringLiteral("JPEG"), samples::encode(image, "JPEG", 90)},
            {QStringLiteral("progressive JPEG"), samples::progressiveJpeg(image, 85)},
            {QStringLiteral("PNG"), samples::encode(samples::scene(320, 240, 3), "PNG")},
        };
        const QStringList kinds = {QStringLiteral("cut short"), QStringLiteral("last bytes lost"),
                                   QStringLiteral("bytes overwritten"), QStringLiteral("1 KB zeroed"),
                                   QStringLiteral("4 KB missing")};
        // Intact pictures first: the view decodes the current row and those after it, and the
        // verdicts here are to come from the check alone.
        QList<QByteArray> values;
        for (int i = 0; i < 4; ++i) {
            values << bases[i % 3].second;
            m_kinds << QStringLiteral("intact ") + bases[i % 3].first;
        }
        for (const auto &[name, bytes] : bases)
            for (const QString &kind : kinds) {
                values << damage(bytes, kind);
                m_kinds << name + QLatin1Char(' ') + kind;
            }
        QStringList statements = {kTables, kPatients, kPersons};
        for (int i = 0; i < values.size(); ++i) {
            m_hns << QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0'));
            m_damaged << independent::damaged(values[i], m_tmp.path(), QString::number(i));
            statements << QStringLiteral("INSERT INTO patient_image VALUES ('%1', 'c.jpg', %2, NULL, NULL, NULL)").arg(m_hns.last(), hex(values[i]));
        }
        QVERIFY2(m_damaged.count(true) >= 8, "the corpus should hold damage the decoders find");
        makeDatabase(QStringLiteral("check_corpus"), statements);

        // Slow to check: many pictures of 2000 × 2000 pixels.
        makeDatabase(QStringLiteral("check_slow"),
                     {kTables, kPatients, kPersons,
                      QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'big.png', %1, 2000, 2000, NULL "
                                     "FROM seq_1_to_600").arg(hex(largePng()))});
        makeDatabase(QStringLiteral("check_large"),
                     {kTables, kPatients, kPersons,
                      QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'big.png', %1, 2000, 2000, NULL "
                                     "FROM seq_1_to_64").arg(hex(largePng()))});
        makeDatabase(QStringLiteral("check_none"), {kTables, kPatients, kPersons});
    }
    void init()
    {
        m_form = std::make_unique<TFormOrvane>();
        m_form->show();
        w<QLineEdit>("txtServer")->setText(QStringLiteral("127.0.0.1"));
        w<QLineEdit>("txtPort")->setText(QString::number(TestDb::get().port));
    }
    void cleanup()
    {
        m_form.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    }

    // After Show, with no row selected but the first, the cells and the summary call damaged
    // exactly what djpeg and pngcheck call damaged.
    void verdictsAgreeWithIndependentDecoders()
    {
        QCOMPARE(show(QStringLiteral("check_corpus")).value(0).text, QStringLiteral("Show Done"));
        QCOMPARE(grid1()->currentRow(), 0);
        QVERIFY(waitForCheck(grid1()));
        PictureDataSource *source = picturesOf(grid1());
        const int column = source->pictureColumn();
        QCOMPARE(grid1()->model()->rowCount(), m_hns.size());
        QStringList disagree;
        for (int r = 0; r < m_hns.size(); ++r) {
            QCOMPARE(grid1()->model()->index(r, 0).data().toString(), m_hns[r]);
            const QString cell = grid1()->model()->index(r, column).data().toString();
            QVERIFY2(!cell.contains(QStringLiteral("checking")), qPrintable(cell));
            if ((cell == QLatin1String("Damaged picture")) != m_damaged[r])
                disagree << QStringLiteral("%1: \"%2\", the decoder says %3").arg(m_kinds[r], cell,
                                                                                    m_damaged[r] ? "damaged" : "fine");
        }
        QVERIFY2(disagree.isEmpty(), qPrintable(disagree.join(QLatin1String("; "))));
        const qsizetype damaged = m_damaged.count(true);
        QCOMPARE(source->health().damaged, damaged);
        QCOMPARE(source->health().fine, m_hns.size() - damaged);
        QVERIFY2(w<QLabel>("lblCount1")->toolTip().startsWith(
                     QStringLiteral("Pictures: %1 fine, 0 NULL, 0 empty, 0 not pictures, %2 damaged\n")
                         .arg(m_hns.size() - damaged)
                         .arg(damaged)),
                 qPrintable(w<QLabel>("lblCount1")->toolTip()));
        QCOMPARE(w<QLabel>("lblCount1")->text(), QStringLiteral("จำนวนรูปภาพ Patient :%1").arg(m_hns.size()));
        // The damaged rows' tool tips give the decoder's reason.
        for (int r = 0; r < m_hns.size(); ++r)
            if (m_damaged[r])
                QVERIFY(grid1()->model()->index(r, column).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("Damaged ")));
    }

    // Before its check a cell says what its header says and that it is being checked; the
    // summary counts it apart; each takes its verdict when its check ends.
    void cellsWhileBeingChecked()
    {
        auto ds = std::make_shared<TADODataSet>();
        ds->setConnection(TestDb::get().root(QStringLiteral("check_corpus")));
        ds->setCommandText(QStringLiteral("SELECT hn, image FROM patient_image ORDER BY hn"));
        ds->open();
        PictureDataSource source;
        source.setDataSet(ds);
        // The check starts from the event loop, so nothing is checked yet.
        QCOMPARE(source.checkedRows(), 0);
        QVERIFY(source.checking());
        QCOMPARE(source.index(0, 1).data().toString(),
                 QStringLiteral("JPEG 640 × 480, %1 KB, checking…").arg(qRound(ds->raw(0, 1).size() / 1024.0)));
        QVERIFY(source.index(0, 1).data(Qt::ToolTipRole).toString().contains(QStringLiteral("Being checked")));
        QVERIFY2(source.health().text().contains(QStringLiteral(", %1 being checked").arg(m_hns.size())),
                 qPrintable(source.health().text()));
        QVERIFY(!source.isProblem(0));
        QSignalSpy progress(&source, &PictureDataSource::checkProgress);
        QVERIFY(QTest::qWaitFor([&] { return source.checkDone(); }, 60000));
        QVERIFY(progress.size() >= 1);
        QCOMPARE(progress.last().at(0).value<qsizetype>(), qsizetype(m_hns.size()));
        QCOMPARE(source.index(0, 1).data().toString(),
                 QStringLiteral("JPEG 640 × 480, %1 KB").arg(qRound(ds->raw(0, 1).size() / 1024.0)));
        QVERIFY(!source.health().text().contains(QStringLiteral("being checked")));
        QVERIFY(!source.checking());
    }

    // The bar shows the check once the lists are fetched; a new Show stops it at once, and a
    // list that is replaced never goes on with it.
    void aNewShowStopsTheCheck()
    {
        QCOMPARE(show(QStringLiteral("check_slow")).value(0).text, QStringLiteral("Show Done"));
        const std::shared_ptr<TDataSource> old = grid1()->dataSource();
        auto *source = qobject_cast<PictureDataSource *>(old.get());
        QVERIFY(source->checking());
        auto *bar = w<QProgressBar>("ProgressBar1");
        QVERIFY(QTest::qWaitFor([&] { return source->checkedRows() > 0 || source->checkDone(); }, 60000));
        QVERIFY2(!source->checkDone(), "the list should take longer to check than this");
        QCOMPARE(bar->maximum(), 600);
        QVERIFY(bar->value() > 0 && bar->value() < 600);

        QCOMPARE(show(QStringLiteral("check_none")).value(0).text, QStringLiteral("Show Done"));
        QVERIFY(!source->checking());
        const qsizetype checked = source->checkedRows();
        QVERIFY(checked < 600);
        // The old check's workers are gone within a picture's decode, and nothing else decodes.
        QVERIFY(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));
        QTest::qWait(100);
        QCOMPARE(source->checkedRows(), checked);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
    }

    // The rows the grid shows are checked before the rest: scrolled to the end of a long list,
    // its last rows have their verdicts long before the middle.
    void rowsOnScreenComeFirst()
    {
        QCOMPARE(show(QStringLiteral("check_slow")).value(0).text, QStringLiteral("Show Done"));
        PictureDataSource *source = picturesOf(grid1());
        grid1()->scrollToBottom();
        const int last = grid1()->model()->rowCount() - 1;
        QVERIFY(QTest::qWaitFor([&] { return source->checked(last) || source->checkDone(); }, 60000));
        QVERIFY2(source->checkedRows() < 300, qPrintable(QString::number(source->checkedRows())));
        QVERIFY(!source->checked(last / 2));
        // And after a stop, again from where the view is.
        source->stopCheck();
        grid1()->scrollTo(grid1()->model()->index(last / 2, 0), QAbstractItemView::PositionAtCenter);
        QVERIFY(grid1()->rowAt(0) > 0);
        const int top = grid1()->rowAt(grid1()->viewport()->height() / 2);
        QCoreApplication::processEvents();
        source->startCheck();
        QVERIFY(QTest::qWaitFor([&] { return source->checked(top) || source->checkDone(); }, 60000));
        QVERIFY2(source->checkedRows() < 450, qPrintable(QString::number(source->checkedRows())));
        QVERIFY(waitForCheck(grid1()));
        QCOMPARE(source->health().fine, 600);
    }

    void aShowThatFailsLeavesTheOldListsCheckGoing()
    {
        QCOMPARE(show(QStringLiteral("check_slow")).value(0).text, QStringLiteral("Show Done"));
        PictureDataSource *source = picturesOf(grid1());
        w<QLineEdit>("txtPort")->setText(QStringLiteral("1"));
        QVERIFY(show(QStringLiteral("check_slow")).value(0).text.startsWith(QStringLiteral("Cannot connect")));
        QCOMPARE(picturesOf(grid1()), source);
        QVERIFY(source->checking() || source->checkDone());
        QVERIFY(waitForCheck(grid1()));
        QCOMPARE(source->checkedRows(), 600);
        QCOMPARE(source->health().fine, 600);
        QCOMPARE(w<QProgressBar>("ProgressBar1")->value(), 0);
    }

    void closingTheWindowStopsTheCheck()
    {
        QCOMPARE(show(QStringLiteral("check_slow")).value(0).text, QStringLiteral("Show Done"));
        const std::shared_ptr<TDataSource> held = grid1()->dataSource();
        auto *source = qobject_cast<PictureDataSource *>(held.get());
        QVERIFY(source->checking());
        m_form->close();
        QVERIFY(!source->checking());
        const qsizetype checked = source->checkedRows();
        QVERIFY(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000));
        QCOMPARE(source->checkedRows(), checked);
    }

    // 64 pictures of 16 MB each when decoded: the check holds one decode per thread at most.
    void memoryStaysBoundedOnLargePictures()
    {
        const qint64 decoded = 2000LL * 2000 * 4;
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        QVERIFY(clear.open(QIODevice::WriteOnly));
        const qint64 before = residentBytes();
        // Resets the peak that VmHWM reports to what is resident now.
        QVERIFY(clear.write("5") == 1);
        clear.close();
        QCOMPARE(show(QStringLiteral("check_large")).value(0).text, QStringLiteral("Show Done"));
        QVERIFY(waitForCheck(grid1()));
        QCOMPARE(picturesOf(grid1())->health().fine, 64);
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        qint64 peak = -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        QVERIFY(peak > 0);
        // The threads' decodes, the heaps that keep freed memory for reuse, and the window.
        const qint64 limit = (qMin(threads, 64) + 4) * decoded + 96LL * 1024 * 1024;
        QVERIFY2(peak - before <= limit, qPrintable(QStringLiteral("grew by %1 MB, limit %2 MB with %3 threads")
                                                        .arg((peak - before) >> 20)
                                                        .arg(limit >> 20)
                                                        .arg(threads)));
    }
};

QTEST_MAIN(TestCheck)
#include "tst_check.moc"
