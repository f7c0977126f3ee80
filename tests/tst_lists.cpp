// How Show reads its lists: in key ranges over several connections, which must give exactly the
// rows of the list's own query; fewer connections when the server refuses more; the SQL mode
// the queries were written for whatever the server's is; and the memory guard, whose box comes
// before anything is transferred.
#include <algorithm>
#include <atomic>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include "app/Startup.h"
#include "data/ClinicalQueries.h"
#include "data/ListLoader.h"
#include "db/MemoryBudget.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "tests/support/Reliability.h"
#include "tests/support/TestSupport.h"
#include "ui/OrvaneUnit.h"
#include "models/TDataSource.h"
#include "widgets/TDBGrid.h"

using namespace testing;

namespace {

const QString kPassword = QStringLiteral("lists-pw");
const QString kPatientCaption = QStringLiteral("จำนวนรูปภาพ Patient :");
const QString kPersonCaption = QStringLiteral("จำนวนรูปภาพ Person :");

// How patient_image is keyed: an index that begins with hn; an auto-increment id as its only
// key; a unique index of another column; no index at all.
enum class Keyed { Hn, Id, UniqueName, None };

} // namespace
Q_DECLARE_METATYPE(Keyed)
namespace {

QStringList patientTables(const QString &hnType, Keyed keyed = Keyed::Hn)
{
    const QString keys = keyed == Keyed::Hn           ? QStringLiteral(", KEY (hn)")
                         : keyed == Keyed::UniqueName ? QStringLiteral(", UNIQUE KEY (image_name)")
                                                      : QString();
    return {QStringLiteral("CREATE TABLE patient (hn %1 PRIMARY KEY, pname VARCHAR(25), fname VARCHAR(100), "
                           "lname VARCHAR(100))").arg(hnType),
            QStringLiteral("CREATE TABLE patient_image (%3hn %1, image_name VARCHAR(150), image LONGBLOB, width INT, "
                           "height INT, capture_date DATE%2)")
                .arg(hnType, keys, keyed == Keyed::Id ? QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY, ") : QString())};
}

// Pictures of 10 to 30 KB: some 3,000 rows make a list that is read in several parts.
QString pictureOf(const QString &seq)
{
    return QStringLiteral("REPEAT(CHAR(%1 MOD 256), 10000 + %1 * 7919 MOD 20000)").arg(seq);
}

// Each row as one byte string, every value with its length and NULL told apart.
QList<QByteArray> rowsOf(const TADODataSet &ds)
{
    QList<QByteArray> rows;
    for (qsizetype r = 0; r < ds.recordCount(); ++r) {
        QByteArray row;
        for (int c = 0; c < ds.fieldCount(); ++c) {
            if (ds.isNull(r, c)) {
                row += "N;";
                continue;
            }
            const QByteArrayView v = ds.raw(r, c);
            row += QByteArray::number(v.size()) + ':' + v.toByteArray() + ';';
        }
        rows << row;
    }
    return rows;
}

// The two results hold the same rows; with `ordered`, in the same order of the first column as
// the server orders it. Rows whose keys the server counts as equal ('a', 'A', 'a ') may come in
// any order among themselves, in the list's own query too: there each group's rows are
// compared as a whole.
void compareResults(const TADODataSet &got, const TADODataSet &expected, const std::shared_ptr<TADOConnection> &connection,
                    const QString &table, bool ordered)
{
    QCOMPARE(got.fieldCount(), expected.fieldCount());
    for (int c = 0; c < got.fieldCount(); ++c)
        QCOMPARE(got.field(c).name, expected.field(c).name);
    QCOMPARE(got.recordCount(), expected.recordCount());
    QList<QByteArray> a = rowsOf(got), b = rowsOf(expected);
    if (ordered) {
        // The server's own order of the keys: the rank of each distinct key.
        TADODataSet ranks;
        ranks.setConnection(connection);
        ranks.setCommandText(QStringLiteral("SELECT DISTINCT HEX(CAST(hn AS CHAR)), DENSE_RANK() OVER (ORDER BY hn) FROM %1").arg(table));
        ranks.open();
        QHash<QByteArray, int> rankOf;
        for (qsizetype r = 0; r < ranks.recordCount(); ++r)
            rankOf[ranks.isNull(r, 0) ? QByteArray("NULL") : QByteArray::fromHex(ranks.raw(r, 0).toByteArray())] = ranks.text(r, 1).toInt();
        auto sequence = [&rankOf](const TADODataSet &ds) {
            QList<int> seq;
            for (qsizetype r = 0; r < ds.recordCount(); ++r)
                seq << rankOf.value(ds.isNull(r, 0) ? QByteArray("NULL") : ds.raw(r, 0).toByteArray(), -1);
            return seq;
        };
        const QList<int> order = sequence(got);
        QVERIFY(!order.contains(-1));
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QCOMPARE(order, sequence(expected));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    QVERIFY2(a == b, "the parts hold other rows than the list's own query");
}

long statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The soft address-space limit, set to what is mapped now plus `room` and put back at the end.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(qint64 room)
    {
        getrlimit(RLIMIT_AS, &m_saved);
        rlimit lower = m_saved;
        lower.rlim_cur = rlim_t(statusKb("VmSize:") * 1024 + room);
        m_set = setrlimit(RLIMIT_AS, &lower) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_saved); }
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// A memory control group of this process's own, below the one it is in, with a limit, that the
// process moves into; at the end it moves back and the group goes. Only where the process may
// make one: as root, under cgroup v1's memory controller or a v2 group that hands memory down.
class ControlGroup
{
public:
    explicit ControlGroup(qint64 limit)
    {
        QFile cgroup(QStringLiteral("/proc/self/cgroup"));
        if (!cgroup.open(QIODevice::ReadOnly) || getuid() != 0)
            return;
        for (const QByteArray &line : cgroup.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() < 3)
                continue;
            const QString group = QString::fromUtf8(parts[2]);
            if (parts[1].split(',').contains("memory") && QFile::exists(QStringLiteral("/sys/fs/cgroup/memory") + group)) {
                m_parent = QStringLiteral("/sys/fs/cgroup/memory") + group;
                m_limitFile = QStringLiteral("memory.limit_in_bytes");
            } else if (parts[0] == "0" && m_parent.isEmpty()) {
                const QString dir = QStringLiteral("/sys/fs/cgroup") + group;
                QFile control(dir + QStringLiteral("/cgroup.subtree_control"));
                if (control.open(QIODevice::ReadOnly) && control.readAll().split(' ').contains("memory")) {
                    m_parent = dir;
                    m_limitFile = QStringLiteral("memory.max");
                }
            }
        }
        if (m_parent.isEmpty())
            return;
        m_dir = m_parent + QStringLiteral("/orvane-test-") + QString::number(QCoreApplication::applicationPid());
        if (!QDir().mkdir(m_dir)) {
            m_dir.clear();
            return;
        }
        m_set = write(m_dir + QLatin1Char('/') + m_limitFile, QByteArray::number(limit))
            && write(m_dir + QStringLiteral("/cgroup.procs"), QByteArray::number(QCoreApplication::applicationPid()));
    }
    ~ControlGroup()
    {
        if (m_dir.isEmpty())
            return;
        write(m_parent + QStringLiteral("/cgroup.procs"), QByteArray::number(QCoreApplication::applicationPid()));
        QDir().rmdir(m_dir);
    }
    bool set() const { return m_set; }
    // What the group holds now, in bytes.
    qint64 usage() const
    {
        QFile f(m_dir + (m_limitFile == QLatin1String("memory.max") ? QStringLiteral("/memory.current")
                                                                      : QStringLiteral("/memory.usage_in_bytes")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : -1;
    }

private:
    static bool write(const QString &path, const QByteArray &text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
    }
    QString m_parent, m_dir, m_limitFile;
    bool m_set = false;
};

// Makes as many threads as the global pool runs at once (the picture check fills it, and the
// painter's large fills go there too), and keeps them. Not waitForDone(): that ends the
// pool's threads.
bool keepPoolThreads()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    QSemaphore started, go, finished;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            go.acquire();
            finished.release();
        });
    const bool allStarted = started.tryAcquire(threads, 30000);
    go.release(threads);
    finished.acquire(threads);
    return allStarted;
}

// A list read twice over one connection: by its own query as one data set, and as Show reads
// it, with the last progress it reported.
struct ListReads
{
    TADODataSet single, parts;
    clinical::ListReport report;
    qsizetype lastProgress = 0;
};

std::unique_ptr<ListReads> readList(const std::shared_ptr<TADOConnection> &connection, bool patients,
                                    const clinical::HugeValues &huge = {})
{
    auto reads = std::make_unique<ListReads>();
    const QString query = patients ? clinical::kPatientQuery : clinical::kPersonQuery;
    for (TADODataSet *ds : {&reads->single, &reads->parts}) {
        ds->setConnection(connection);
        ds->setCommandText(query);
    }
    reads->single.open();
    const auto connections = clinical::connectionsLike(*connection);
    const auto progress = [last = &reads->lastProgress](qsizetype rows) { *last = rows; };
    reads->report = patients ? clinical::openPatientList(reads->parts, connections, progress, huge)
                             : clinical::openPersonList(reads->parts, connections, progress, huge);
    return reads;
}

} // namespace

class TestLists : public QObject
{
    Q_OBJECT
private:
    QString m_user;
    std::unique_ptr<TFormOrvane> m_form;

    template<typename T = QWidget>
    T *w(const char *name) const
    {
        return m_form->findChild<T *>(QLatin1String(name));
    }
    QList<SeenBox> show(const QString &database, const QString &user, int port = TestDb::get().port,
                        const QString &password = kPassword)
    {
        w<QLineEdit>("txtServer")->setText(QStringLiteral("127.0.0.1"));
        w<QLineEdit>("txtPort")->setText(QString::number(port));
        w<QLineEdit>("txtUsername")->setText(user);
        w<QLineEdit>("txtPassword")->setText(password);
        w<QLineEdit>("txtDatabase")->setText(database);
        return closingBoxes([this] { w<QPushButton>("Button1")->click(); });
    }
    void make(const QString &database, const QStringList &statements)
    {
        makeDatabase(database, statements);
        TestDb::get().exec(QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'127.0.0.1'").arg(database, m_user));
    }

private slots:
    void initTestCase()
    {
        setUpProcess();
        m_user = QStringLiteral("lists") + QString::number(QCoreApplication::applicationPid());
        TestDb::get().exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(m_user, kPassword));
    }
    void cleanupTestCase()
    {
        m_form.reset();
        TestDb::get().exec(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_user));
        for (const char *db : {"lists_ranges", "lists_person", "lists_fault", "lists_limit", "lists_memory", "lists_group", "lists_group_parts", "lists_huge"})
            TestDb::get().exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QLatin1String(db)));
    }
    void init()
    {
        m_form = std::make_unique<TFormOrvane>();
        m_form->show();
    }
    void cleanup()
    {
        QVERIFY(!QApplication::overrideCursor());
        m_form.reset();
    }

    // The patient list read in parts gives the rows of the one query, byte for byte, whatever
    // the keys: NULL, equal in the collation but not in bytes, Thai, numbers, one key for all.
    void patientRangesAreTheListsOwnRows_data()
    {
        QTest::addColumn<QString>("hnType");
        QTest::addColumn<QString>("hn"); // of seq
        QTest::addColumn<Keyed>("keyed");
        QTest::addColumn<bool>("inParts"); // the list can be cut
        const QString several = QStringLiteral("IF(seq % 53 = 0, NULL, LPAD(seq DIV 3, 9, '0'))");
        // Trailing spaces are equal to none in a collation that pads; a tab sorts below them.
        const QString equalInCollation = QStringLiteral(
            "CONCAT(ELT(1 + seq % 4, 'a', 'A', 'b', 'B'), LPAD(seq DIV 40, 5, '0'), ELT(1 + seq % 3, '', ' ', '\\t'))");
        const QString thai = QStringLiteral("CONCAT('ผู้ป่วย', seq DIV 5)");
        const QString number = QStringLiteral("IF(seq % 61 = 0, NULL, CAST(seq AS SIGNED) DIV 2 - 700)");
        for (const auto &[keyed, name] : {std::pair{Keyed::Hn, "index on hn"}, std::pair{Keyed::Id, "keyed by id"}}) {
            QTest::addRow("%s: several pictures a patient, NULL keys, patients missing", name)
                << "VARCHAR(9)" << several << keyed << true;
            QTest::addRow("%s: keys equal in the collation: case, trailing spaces and tabs", name)
                << "VARCHAR(12) COLLATE utf8mb4_general_ci" << equalInCollation << keyed << true;
            QTest::addRow("%s: Thai keys", name) << "VARCHAR(20)" << thai << keyed << true;
            QTest::addRow("%s: a number as the key", name) << "INT" << number << keyed << true;
            // By hn there is nothing to cut; by id there is, and every part holds the one key.
            QTest::addRow("%s: one key for every row", name) << "VARCHAR(9)" << "'000000001'" << keyed << (keyed == Keyed::Id);
        }
        QTest::newRow("keyed by id: a collation that does not pad")
            << "VARCHAR(12) COLLATE utf8mb4_nopad_bin" << equalInCollation << Keyed::Id << true;
        QTest::newRow("keyed by id: binary keys") << "VARBINARY(12)" << equalInCollation << Keyed::Id << true;
        QTest::newRow("keyed by id: an unsigned number as the key")
            << "BIGINT UNSIGNED" << "IF(seq % 61 = 0, NULL, 18446744073709550000 + seq DIV 2)" << Keyed::Id << true;
        QTest::newRow("keyed by a unique name") << "VARCHAR(9)" << several << Keyed::UniqueName << true;
        // No key to cut by: one query, as the list always was.
        QTest::newRow("no index") << "VARCHAR(9)" << "LPAD(seq DIV 3, 9, '0')" << Keyed::None << false;
    }
    void patientRangesAreTheListsOwnRows()
    {
        QFETCH(QString, hnType);
        QFETCH(QString, hn);
        QFETCH(Keyed, keyed);
        QFETCH(bool, inParts);
        // The rows go in out of hn's order, so that the parts by id each hold keys of the whole
        // range and the merge has to interleave them.
        make(QStringLiteral("lists_ranges"),
             patientTables(hnType, keyed) + QStringList{
                 QStringLiteral("INSERT IGNORE INTO patient SELECT %1, 'นาย', CONCAT('ชื่อ', seq), IF(seq % 7 = 0, NULL, 'สกุล') "
                                "FROM seq_1_to_3000 WHERE seq % 5 <> 0 AND (%1) IS NOT NULL").arg(hn),
                 QStringLiteral("INSERT INTO patient_image (hn, image_name, image, width, height, capture_date) "
                                "SELECT %1, CONCAT('p', seq, '.jpg'), IF(seq % 97 = 0, NULL, %2), "
                                "seq, seq % 480, '2024-01-02' FROM seq_1_to_3000 ORDER BY seq * 7919 MOD 3001")
                     .arg(hn, pictureOf(QStringLiteral("seq")))});
        auto connection = TestDb::get().root(QStringLiteral("lists_ranges"));
        const auto reads = readList(connection, true);
        const TADODataSet &single = reads->single, &parts = reads->parts;
        const clinical::ListReport &report = reads->report;
        const qsizetype lastProgress = reads->lastProgress;
        QVERIFY(parts.active());
        QCOMPARE(report.expectedRows, single.recordCount());
        QCOMPARE(lastProgress, single.recordCount());
        QCOMPARE(report.ranges > 1, inParts);
        if (inParts)
            QCOMPARE(report.connections, clinical::kListConnections);
        compareResults(parts, single, connection, QStringLiteral("patient_image"), true);
        QCOMPARE(parts.connection(), connection);
        // Large values are shares of the storage the parts handed over, and stay valid.
        for (qsizetype r : {qsizetype(0), parts.recordCount() / 2, parts.recordCount() - 1})
            QCOMPARE(parts.bytes(r, 2), parts.raw(r, 2).toByteArray());
    }

    // The person list in parts by its key, the first column's or the primary key's; without a
    // key (a view, or no unique index) as one query, as it always was.
    void personListByItsKey_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("inParts");
        QTest::newRow("INT primary key") << "CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, "
                                            "image LONGBLOB, note TEXT)" << true;
        QTest::newRow("unique text key, NULLs") << "CREATE TABLE person_image (cid VARCHAR(13), image LONGBLOB, "
                                                   "note TEXT, UNIQUE KEY (cid))" << true;
        QTest::newRow("primary key on another column") << "CREATE TABLE person_image (note TEXT, image LONGBLOB, "
                                                          "person_id INT NOT NULL PRIMARY KEY)" << true;
        QTest::newRow("no key") << "CREATE TABLE person_image (person_id INT, image LONGBLOB, note TEXT)" << false;
    }
    void personListByItsKey()
    {
        QFETCH(QString, table);
        QFETCH(bool, inParts);
        const bool textKey = table.contains(QLatin1String("cid"));
        const QString key = textKey ? QStringLiteral("IF(seq % 41 = 0, NULL, CONCAT('c', seq))") : QStringLiteral("seq");
        const QString columns = table.contains(QLatin1String("(note TEXT")) ? QStringLiteral("note, image, person_id")
                                : textKey                                   ? QStringLiteral("cid, image, note")
                                                                            : QStringLiteral("person_id, image, note");
        const QString values = table.contains(QLatin1String("(note TEXT"))
            ? QStringLiteral("CONCAT('n', seq), %1, seq").arg(pictureOf(QStringLiteral("seq")))
            : QStringLiteral("%1, %2, IF(seq % 3 = 0, NULL, 'บันทึก')").arg(key, pictureOf(QStringLiteral("seq")));
        make(QStringLiteral("lists_person"),
             {table, QStringLiteral("INSERT INTO person_image (%1) SELECT %2 FROM seq_1_to_3000").arg(columns, values)});
        auto connection = TestDb::get().root(QStringLiteral("lists_person"));
        const auto reads = readList(connection, false);
        QCOMPARE(reads->report.ranges > 1, inParts);
        compareResults(reads->parts, reads->single, connection, QStringLiteral("person_image"), false);
    }

    // Pictures longer than the threshold come as NULL with their rows and are then read on their
    // own, in chunks, by the row's key: the list is still the list's own query, byte for byte, in
    // its order, with the same columns. A table without a key that names one row (none, or a
    // unique one with a column that may be NULL) reads them with their rows, as it always did.
    void hugeValuesReadApart_data()
    {
        QTest::addColumn<QString>("list"); // "patient" or "person"
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QString>("hn");   // of seq
        QTest::addColumn<bool>("apart");
        const auto patient = [](const QString &hnType, const QString &image, const QString &keys) {
            return QStringList{QStringLiteral("CREATE TABLE patient (hn %1 PRIMARY KEY, pname VARCHAR(25), fname VARCHAR(100), "
                                              "lname VARCHAR(100))").arg(hnType),
                               QStringLiteral("CREATE TABLE patient_image (%3hn %1, image_name VARCHAR(150) NOT NULL, image %2, "
                                              "width INT, height INT, capture_date DATE%4)")
                                   .arg(hnType, image, keys.startsWith(QLatin1String("id")) ? QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY, ") : QString(),
                                        keys.startsWith(QLatin1String("id")) ? QString() : QStringLiteral(", ") + keys)};
        };
        const QString thai = QStringLiteral("CONCAT('ผู้ป่วย', seq DIV 5)");
        const QString several = QStringLiteral("IF(seq % 53 = 0, NULL, LPAD(seq DIV 3, 9, '0'))");
        QTest::newRow("patient: primary key of Thai hn and image_name")
            << "patient" << patient("VARCHAR(20) NOT NULL", "LONGBLOB", "PRIMARY KEY (hn, image_name)") << thai << true;
        QTest::newRow("patient: keyed by id, parts merged by hn")
            << "patient" << patient("VARCHAR(9)", "LONGBLOB", "id") << several << true;
        QTest::newRow("patient: unique key of a number and text, a MEDIUMBLOB")
            << "patient" << patient("INT NOT NULL", "MEDIUMBLOB", "UNIQUE KEY (hn, image_name)") << "seq DIV 2" << true;
        QTest::newRow("patient: unique key whose hn may be NULL")
            << "patient" << patient("VARCHAR(9)", "LONGBLOB", "UNIQUE KEY (hn, image_name)") << several << false;
        QTest::newRow("patient: no key") << "patient" << patient("VARCHAR(9)", "LONGBLOB", "KEY (hn)") << several << false;
        QTest::newRow("person: primary key, the picture between other columns")
            << "person" << QStringList{QStringLiteral("CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, "
                                                      "cid VARCHAR(13), image LONGBLOB, note TEXT)")} << QString() << true;
        QTest::newRow("person: unique key that may be NULL")
            << "person" << QStringList{QStringLiteral("CREATE TABLE person_image (person_id INT, cid VARCHAR(13), "
                                                      "image LONGBLOB, note TEXT, UNIQUE KEY (cid))")} << QString() << false;
    }
    void hugeValuesReadApart()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, tables);
        QFETCH(QString, hn);
        QFETCH(bool, apart);
        // GIVEN some 3,000 pictures of 10 to 30 KB (read in parts), a NULL one every 97, and
        // every 250th longer than the threshold, one exactly at it: of 33-byte periods, so
        // that a chunk put in the wrong place shows.
        clinical::HugeValues huge;
        huge.threshold = 200000;
        huge.chunk = 65536;
        const QString picture = QStringLiteral(
            "CASE WHEN seq % 97 = 0 THEN NULL WHEN seq = 1000 THEN LEFT(REPEAT(CONCAT(UNHEX(SHA2(seq, 256)), 'x'), 7000), 200000) "
            "WHEN seq % 250 = 7 THEN LEFT(REPEAT(CONCAT(UNHEX(SHA2(seq, 256)), 'x'), 40000), 200001 + seq * 311) "
            "ELSE %1 END").arg(pictureOf(QStringLiteral("seq")));
        QStringList statements = tables;
        const bool patients = list == QLatin1String("patient");
        if (patients) {
            statements << QStringLiteral("INSERT IGNORE INTO patient SELECT %1, 'นาย', CONCAT('ชื่อ', seq), 'สกุล' "
                                         "FROM seq_1_to_3000 WHERE seq % 5 <> 0 AND (%1) IS NOT NULL").arg(hn)
                       << QStringLiteral("INSERT INTO patient_image (hn, image_name, image, width, height, capture_date) "
                                         "SELECT %1, CONCAT('p', seq, '.jpg'), %2, seq, seq % 480, '2024-01-02' "
                                         "FROM seq_1_to_3000 ORDER BY seq * 7919 MOD 3001").arg(hn, picture);
        } else {
            statements << QStringLiteral("INSERT INTO person_image (person_id, cid, image, note) SELECT seq, "
                                         "IF(seq % 41 = 0, NULL, CONCAT('c', seq)), %1, IF(seq % 3 = 0, NULL, 'บันทึก') "
                                         "FROM seq_1_to_3000").arg(picture);
        }
        make(QStringLiteral("lists_huge"), statements);
        const QString table = patients ? QStringLiteral("patient_image") : QStringLiteral("person_image");
        auto connection = TestDb::get().root(QStringLiteral("lists_huge"));

        // WHEN the list is read with the lowered threshold
        const auto reads = readList(connection, patients, huge);
        const TADODataSet &single = reads->single, &target = reads->parts;
        const clinical::ListReport &report = reads->report;

        // THEN the huge pictures were read apart where the table has a row key, and the list is
        // the query's own: its columns as the grid sees them, its rows, its order, its bytes.
        const auto counted = TestDb::get().root(QStringLiteral("lists_huge"));
        TADODataSet longer;
        longer.setConnection(counted);
        longer.setCommandText(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE LENGTH(image) > %2").arg(table).arg(huge.threshold));
        longer.open();
        QCOMPARE(longer.text(0, 0), QStringLiteral("12"));
        QCOMPARE(report.apart, apart ? 12 : 0);
        QVERIFY(report.ranges > 1);
        QCOMPARE(target.fieldCount(), single.fieldCount());
        for (int c = 0; c < target.fieldCount(); ++c) {
            QCOMPARE(target.field(c).name, single.field(c).name);
            QCOMPARE(int(target.field(c).kind), int(single.field(c).kind));
            QCOMPARE(target.field(c).sqlType, single.field(c).sqlType);
            QCOMPARE(target.field(c).isUnsigned, single.field(c).isUnsigned);
        }
        QCOMPARE(pictureColumnOf(target), pictureColumnOf(single));
        compareResults(target, single, connection, table, patients);
        QCOMPARE(target.payloadBytes(), single.payloadBytes());
        // Each huge picture as the server has it, also as a share of the storage.
        const int image = pictureColumnOf(target);
        TADODataSet sums;
        sums.setConnection(counted);
        sums.setCommandText(QStringLiteral("SELECT LENGTH(image), MD5(image) FROM %1 WHERE LENGTH(image) > 100000 "
                                           "ORDER BY 1").arg(table));
        sums.open();
        QStringList expected, got;
        for (qsizetype r = 0; r < sums.recordCount(); ++r)
            expected << sums.text(r, 0) + QLatin1Char(' ') + sums.text(r, 1);
        std::vector<std::pair<qsizetype, QString>> seen;
        for (qsizetype r = 0; r < target.recordCount(); ++r) {
            if (target.isNull(r, image) || target.raw(r, image).size() <= 100000)
                continue;
            const QByteArray share = target.bytes(r, image);
            QCOMPARE(share, target.raw(r, image).toByteArray());
            seen.push_back({share.size(), QString::fromLatin1(QCryptographicHash::hash(share, QCryptographicHash::Md5).toHex())});
        }
        std::sort(seen.begin(), seen.end());
        for (const auto &[length, md5] : seen)
            got << QString::number(length) + QLatin1Char(' ') + md5;
        QCOMPARE(got, expected);
        // The session keeps no copy of a picture.
        TADODataSet variable;
        variable.setConnection(connection);
        variable.setCommandText(QStringLiteral("SELECT @orvane_value IS NULL"));
        variable.open();
        QCOMPARE(variable.text(0, 0), QStringLiteral("1"));
    }

    // A row whose huge picture changes after the rows are read and before the picture is: the
    // picture as it is then, longer or shorter than the list said; a row deleted meanwhile keeps
    // its place in the list without a picture.
    void hugeValuesChangedMeanwhile()
    {
        clinical::HugeValues huge;
        huge.threshold = 100000;
        huge.chunk = 30000;
        const QString picture = QStringLiteral("LEFT(REPEAT(CONCAT(UNHEX(SHA2(%1, 256)), 'x'), 10000), %2)");
        make(QStringLiteral("lists_huge"),
             {QStringLiteral("CREATE TABLE patient (hn VARCHAR(9) PRIMARY KEY, pname VARCHAR(25), fname VARCHAR(100), "
                             "lname VARCHAR(100))"),
              QStringLiteral("CREATE TABLE patient_image (hn VARCHAR(9) NOT NULL, image_name VARCHAR(150) NOT NULL, "
                             "image LONGBLOB, width INT, height INT, capture_date DATE, PRIMARY KEY (hn, image_name))"),
              QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'p.jpg', IF(seq <= 3, %1, 'small'), "
                             "1, 1, NULL FROM seq_1_to_10").arg(picture.arg(QStringLiteral("seq"), QStringLiteral("150000")))});
        auto connection = TestDb::get().root(QStringLiteral("lists_huge"));
        auto other = TestDb::get().root(QStringLiteral("lists_huge"));
        TADODataSet target;
        target.setConnection(connection);
        target.setCommandText(clinical::kPatientQuery);
        std::atomic<bool> changed = false;
        // WHEN the rows are in (the last progress comes before the pictures are read), one row
        // goes and two pictures change
        const clinical::ListReport report = clinical::openPatientList(
            target, clinical::connectionsLike(*connection),
            [&](qsizetype rows) {
                if (rows == 10 && !changed.exchange(true)) {
                    other->execute(QStringLiteral("DELETE FROM patient_image WHERE hn = '000000001'"));
                    other->execute(QStringLiteral("UPDATE patient_image SET image = %1 WHERE hn = '000000002'")
                                       .arg(picture.arg(QStringLiteral("'b'"), QStringLiteral("250001"))));
                    other->execute(QStringLiteral("UPDATE patient_image SET image = %1 WHERE hn = '000000003'")
                                       .arg(picture.arg(QStringLiteral("'c'"), QStringLiteral("99"))));
                }
            },
            huge);
        QVERIFY(changed);
        // THEN the list holds the pictures as the server has them now, and none for the row gone
        QCOMPARE(report.apart, 2);
        QCOMPARE(target.recordCount(), 10);
        QCOMPARE(target.text(0, 0), QStringLiteral("000000001"));
        QVERIFY(target.isNull(0, 2));
        TADODataSet now;
        now.setConnection(other);
        now.setCommandText(QStringLiteral("SELECT hn, LENGTH(image), MD5(image) FROM patient_image WHERE hn IN ('000000002', '000000003') ORDER BY hn"));
        now.open();
        QCOMPARE(now.text(0, 1), QStringLiteral("250001"));
        QCOMPARE(now.text(1, 1), QStringLiteral("99"));
        for (qsizetype r = 0; r < 2; ++r) {
            QCOMPARE(target.text(r + 1, 0), now.text(r, 0));
            QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(target.raw(r + 1, 2), QCryptographicHash::Md5).toHex()),
                     now.text(r, 2));
        }
        QCOMPARE(target.raw(4, 2).toByteArray(), QByteArray("small"));
        QCOMPARE(target.fieldCount(), 7);
    }

    // A small person table (by the server's estimate) whose key is a number is read while its
    // size is measured: parts by even spans of the key, its long columns in blocks where its
    // rows are short. The same rows as the list's own query, in the key's order where the key
    // is the table's own, the measured count, and the progress up to it; with a few long values
    // among the short rows too, whose parts are read again row by row.
    void personListReadWhileSized_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("keyOrder");
        const QString shortRow = QStringLiteral("IF(seq % 3 = 0, NULL, CONCAT('บันทึก ', seq)), NULL, seq * 1.5, "
                                                "IF(seq % 11 = 0, NULL, '2024-02-29 23:59:59')");
        QTest::newRow("INT primary key with gaps")
            << "CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, note TEXT, image LONGBLOB, "
               "height DOUBLE, seen DATETIME)"
            << QStringLiteral("seq * 3, %1").arg(shortRow) << true;
        QTest::newRow("primary key as the last column")
            << "CREATE TABLE person_image (note TEXT, image LONGBLOB, height DOUBLE, seen DATETIME, "
               "row_id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY)"
            << QStringLiteral("%1, seq").arg(shortRow) << true;
        QTest::newRow("unique unsigned key near its top, NULLs")
            << "CREATE TABLE person_image (person_id BIGINT UNSIGNED NULL, note TEXT, image LONGBLOB, height DOUBLE, "
               "seen DATETIME, UNIQUE KEY (person_id))"
            << QStringLiteral("IF(seq % 97 = 0, NULL, 18446744073709000000 + seq * 5), %1").arg(shortRow) << false;
        // Few keys for many rows, the last of them the type's largest: no bound may pass it.
        QTest::newRow("primary key of two columns, its first unsigned at the type's top")
            << "CREATE TABLE person_image (person_id BIGINT UNSIGNED NOT NULL, note TEXT, image LONGBLOB, height DOUBLE, "
               "seen DATETIME, visit INT NOT NULL, PRIMARY KEY (person_id, visit))"
            << QStringLiteral("18446744073709551615 - seq MOD 6, %1, seq").arg(shortRow) << false;
        QTest::newRow("a few long values among short rows")
            << "CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, note TEXT, image LONGBLOB, "
               "height DOUBLE, seen DATETIME)"
            << QStringLiteral("seq, IF(seq % 7001 = 0, REPEAT('ยาว', 3000), 'n'), IF(seq % 9001 = 0, %1, NULL), seq, NULL")
                   .arg(pictureOf(QStringLiteral("seq")))
            << true;
    }
    void personListReadWhileSized()
    {
        QFETCH(QString, table);
        QFETCH(QString, values);
        QFETCH(bool, keyOrder);
        QString columns = table.contains(QLatin1String("row_id")) ? QStringLiteral("note, image, height, seen, row_id")
                                                                  : QStringLiteral("person_id, note, image, height, seen");
        if (table.contains(QLatin1String("visit")))
            columns += QStringLiteral(", visit");
        // Enough rows to be read in parts, and a fresh estimate of them.
        make(QStringLiteral("lists_sized"),
             {table, QStringLiteral("INSERT INTO person_image (%1) SELECT %2 FROM seq_1_to_30000").arg(columns, values),
              QStringLiteral("ANALYZE TABLE person_image")});
        auto connection = TestDb::get().root(QStringLiteral("lists_sized"));
        const auto reads = readList(connection, false);
        const TADODataSet &single = reads->single, &parts = reads->parts;
        const clinical::ListReport &report = reads->report;
        const qsizetype lastProgress = reads->lastProgress;
        QVERIFY(report.ranges > 1);
        QCOMPARE(report.connections, int(std::min<qsizetype>(clinical::kListConnections, report.ranges)));
        QCOMPARE(report.expectedRows, single.recordCount());
        QCOMPARE(lastProgress, single.recordCount());
        compareResults(parts, single, connection, QStringLiteral("person_image"), false);
        if (keyOrder)
            QVERIFY2(rowsOf(parts) == rowsOf(single), "the rows are not in the order of the table's key");
    }

    // One part that fails is the list failing: the command's one error box, the list as it was,
    // and the next Show lists everything.
    void aPartThatFailsIsTheListFailing_data()
    {
        QTest::addColumn<QString>("kill");
        QTest::newRow("KILL QUERY") << "KILL QUERY";
        QTest::newRow("KILL CONNECTION") << "KILL CONNECTION";
    }
    void aPartThatFailsIsTheListFailing()
    {
        QFETCH(QString, kill);
        // Each joined patient takes the server 10 ms, so that a part is still running when the
        // fault comes; the key query reads patient_image alone and is quick.
        make(QStringLiteral("lists_fault"),
             {QStringLiteral("CREATE TABLE patient_rows (hn VARCHAR(9) PRIMARY KEY, pname VARCHAR(25), fname VARCHAR(100), "
                             "lname VARCHAR(100))"),
              QStringLiteral("CREATE VIEW patient AS SELECT * FROM patient_rows WHERE SLEEP(0.01) = 0"),
              QStringLiteral("CREATE TABLE patient_image (hn VARCHAR(9), image_name VARCHAR(150), image LONGBLOB, width INT, "
                             "height INT, capture_date DATE, KEY (hn))"),
              QStringLiteral("CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY)"),
              QStringLiteral("INSERT INTO patient_rows SELECT LPAD(seq, 9, '0'), 'นาย', 'ชื่อ', 'สกุล' FROM seq_1_to_400"),
              QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'p.jpg', REPEAT(CHAR(seq MOD 256), 128 * 1024), "
                             "1, 1, NULL FROM seq_1_to_400")});
        std::atomic<bool> fired{false}, ended{false};
        QString watcherError;
        std::thread watcher([&] {
            try {
                auto root = TestDb::get().root();
                QDeadlineTimer deadline(60000);
                while (!ended && !deadline.hasExpired()) {
                    TADODataSet ds;
                    ds.setConnection(root);
                    ds.setCommandText(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '%1' AND "
                                                     "STATE = 'User sleep' AND INFO LIKE 'SELECT pimg.hn%WHERE%'").arg(m_user));
                    ds.open();
                    if (ds.recordCount() == 0) {
                        std::this_thread::yield();
                        continue;
                    }
                    root->execute(kill + QLatin1Char(' ') + ds.text(0, 0));
                    fired = true;
                    return;
                }
            } catch (const std::exception &e) {
                watcherError = QString::fromUtf8(e.what());
            }
        });
        const QList<SeenBox> boxes = show(QStringLiteral("lists_fault"), m_user);
        ended = true;
        watcher.join();
        QVERIFY2(watcherError.isEmpty(), qPrintable(watcherError));
        QVERIFY2(fired, "the fault never met a part while it was read");
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes[0].text, QStringLiteral("Cannot connect to databse \"lists_fault\"!.\r\nPlease report this problem "
                                               "(is MySql running?)"));
        QCOMPARE(w<QLabel>("lblCount1")->text(), QStringLiteral("lblCount1"));
        QVERIFY(!w<TDBGrid>("DBGrid1")->model());
        QVERIFY(!m_form->adsSet()->active());

        const QList<SeenBox> again = show(QStringLiteral("lists_fault"), m_user);
        QCOMPARE(again.value(0).text, QStringLiteral("Show Done"));
        QCOMPARE(w<QLabel>("lblCount1")->text(), kPatientCaption + QStringLiteral("400"));
    }

    // A per-user connection limit: Show goes on with the connections it gets, down to its own.
    void refusedConnectionsMeanFewer_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one connection") << 1;
        QTest::newRow("two connections") << 2;
    }
    void refusedConnectionsMeanFewer()
    {
        QFETCH(int, limit);
        make(QStringLiteral("lists_limit"),
             patientTables(QStringLiteral("VARCHAR(9)")) + QStringList{
                 QStringLiteral("CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, image LONGBLOB)"),
                 QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'p.jpg', %1, 1, 1, NULL "
                                "FROM seq_1_to_3000").arg(pictureOf(QStringLiteral("seq"))),
                 QStringLiteral("INSERT INTO person_image SELECT seq, %1 FROM seq_1_to_3000").arg(pictureOf(QStringLiteral("seq")))});
        const QString user = m_user + QStringLiteral("_l");
        TestDb::get().exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2' WITH MAX_USER_CONNECTIONS %3")
                               .arg(user, kPassword)
                               .arg(limit));
        TestDb::get().exec(QStringLiteral("GRANT SELECT ON lists_limit.* TO '%1'@'127.0.0.1'").arg(user));

        const QList<SeenBox> boxes = show(QStringLiteral("lists_limit"), user);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Show Done"));
        QCOMPARE(w<QLabel>("lblCount1")->text(), kPatientCaption + QStringLiteral("3000"));
        QCOMPARE(w<QLabel>("lblCount2")->text(), kPersonCaption + QStringLiteral("3000"));

        // The same through the reader, which says how many connections read the list.
        TADODataSet parts;
        parts.setConnection(m_form->adoConnec());
        const clinical::ListReport report = clinical::openPatientList(parts, clinical::connectionsLike(*m_form->adoConnec()));
        QVERIFY(report.ranges > 1);
        QCOMPARE(report.connections, limit);
        QCOMPARE(parts.recordCount(), 3000);

        // A small person table, read while its size is measured: the measuring goes over the
        // list's own connection where the server refuses it one of its own.
        TestDb::get().exec(QStringLiteral("TRUNCATE TABLE lists_limit.person_image"));
        TestDb::get().exec(QStringLiteral("INSERT INTO lists_limit.person_image SELECT seq * 2, IF(seq % 5 = 0, NULL, 'x') "
                                          "FROM seq_1_to_30000"));
        TestDb::get().exec(QStringLiteral("ANALYZE TABLE lists_limit.person_image"));
        TADODataSet persons;
        persons.setConnection(m_form->adoConnec());
        persons.setCommandText(clinical::kPersonQuery);
        const clinical::ListReport personReport = clinical::openPersonList(persons, clinical::connectionsLike(*m_form->adoConnec()));
        QVERIFY(personReport.ranges > 1);
        QCOMPARE(personReport.connections, limit);
        QCOMPARE(personReport.expectedRows, 30000);
        QCOMPARE(persons.recordCount(), 30000);
        TestDb::get().exec(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(user));
    }

    // A server whose SQL mode makes "  " a name (or CONCAT skip NULLs, as ORACLE does): Show's
    // sessions read the lists as the queries mean them.
    void serverInAnotherSqlMode_data() { addQuotingModeRows(); }
    void serverInAnotherSqlMode()
    {
        QFETCH(QString, mode);
        static std::unique_ptr<PrivateServer> server;
        if (!server) {
            server = std::make_unique<PrivateServer>();
            server->start();
            server->exec(patientTables(QStringLiteral("VARCHAR(9)")) + QStringList{
                             QStringLiteral("CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, image LONGBLOB)"),
                             QStringLiteral("INSERT INTO patient VALUES ('1', 'Mr.', 'A', 'B'), ('2', 'Mr.', NULL, 'C')"),
                             QStringLiteral("INSERT INTO patient_image SELECT IF(seq <= 2998, LPAD(seq, 9, '0'), seq - 2998), "
                                            "'p.jpg', %1, 1, 1, NULL FROM seq_1_to_3000").arg(pictureOf(QStringLiteral("seq"))),
                             QStringLiteral("INSERT INTO person_image SELECT seq, 'x' FROM seq_1_to_10")},
                         QStringLiteral("marvo"));
        }
        QList<SeenBox> boxes;
        {
            GlobalSqlMode inMode(*server, mode);
            boxes = show(QStringLiteral("marvo"), QStringLiteral("sa"), server->port(), TestDb::get().password);
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Show Done"));
        QCOMPARE(w<QLabel>("lblCount1")->text(), kPatientCaption + QStringLiteral("3000"));
        auto *grid = w<TDBGrid>("DBGrid1");
        const int last = grid->model()->rowCount() - 1;
        // '1' and '2' sort after '000...': the last two rows.
        QCOMPARE(grid->model()->index(last - 1, 1).data().toString(), QStringLiteral("Mr.A  B"));
        QVERIFY(grid->model()->index(last, 1).data(TDataSource::IsNullRole).toBool());
        TADODataSet session;
        session.setConnection(m_form->adoConnec());
        session.setCommandText(QStringLiteral("SELECT @@SESSION.sql_mode"));
        session.open();
        QVERIFY2(!session.text(0, 0).contains(QLatin1String("ANSI_QUOTES")), qPrintable(session.text(0, 0)));
        m_form.reset();
        if (QTest::currentDataTag() == QLatin1String("with others"))
            server.reset();
    }

    // A list larger than the memory the process may still take: the guard's box, before any
    // transfer, saying what it needs and what is available; the window works on. And a list
    // that had no size told ahead and runs out of memory while fetched says so too.
    void memoryGuard()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer maps terabytes of shadow memory: no address-space limit can be set under it");
#endif
        make(QStringLiteral("lists_memory"),
             patientTables(QStringLiteral("VARCHAR(9)")) + QStringList{
                 QStringLiteral("CREATE TABLE stored_person (person_id INT, image LONGBLOB)"),
                 QStringLiteral("CREATE VIEW person_image AS SELECT * FROM stored_person"),
                 QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), 'p.jpg', REPEAT('x', 256 * 1024), 1, 1, "
                                "NULL FROM seq_1_to_1200"),
                 // Twice the patients' bytes: with the driver's stored copy beside ours the fetch
                 // needs three times the room it is given below, whatever earlier cases left mapped.
                 QStringLiteral("INSERT INTO stored_person SELECT seq, REPEAT('y', 256 * 1024) FROM seq_1_to_2400")});
        // Under the limit a thread may not be made (a stack is address space too), and Qt's pool
        // would wait for ever for a thread that cannot start: the pool's threads are made now,
        // and kept through the case.
        QVERIFY(keepPoolThreads());
        QApplication::processEvents();
        // The limit counts new mappings only. Memory the earlier cases freed stays mapped (glibc
        // raises its mapping threshold once a large block is freed, so later large blocks come
        // from the heap and stay in it): hundreds of MB the fetch could take without a new mapping,
        // more or less by the run. A fixed threshold maps every large block afresh and unmaps it
        // when it is freed, so that the room is the same in every run.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        malloc_trim(0);
        QList<SeenBox> boxes;
        long grew = 0;
        {
            AddressSpaceLimit limit(96 * 1024 * 1024);
            QVERIFY(limit.set());
            const long before = statusKb("VmHWM:");
            boxes = show(QStringLiteral("lists_memory"), m_user);
            grew = statusKb("VmHWM:") - before;
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Not enough memory for the patient list of \"lists_memory\": it needs ")),
                 qPrintable(boxes[0].text));
        QVERIFY2(boxes[0].text.contains(QStringLiteral(" MB is available.\r\nShow stopped before fetching it.")),
                 qPrintable(boxes[0].text));
        // 300 MB of pictures, and not even a tenth of it came in.
        QVERIFY2(grew < 30 * 1024, qPrintable(QStringLiteral("peak grew by %1 KB").arg(grew)));
        QCOMPARE(w<QLabel>("lblCount1")->text(), QStringLiteral("lblCount1"));

        // The person list is a view, so its size is not told ahead: the fetch runs out.
        TestDb::get().exec(QStringLiteral("DELETE FROM lists_memory.patient_image WHERE hn > '000000010'"));
        {
            // Room for the small patient list and the check's least room, not for the persons.
            AddressSpaceLimit limit(400 * 1024 * 1024);
            QVERIFY(limit.set());
            boxes = show(QStringLiteral("lists_memory"), m_user);
        }
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Not enough memory for the person list of \"lists_memory\": the memory ran out")),
                 qPrintable(boxes[0].text));
        QCOMPARE(w<QLabel>("lblCount1")->text(), kPatientCaption + QStringLiteral("10"));

        // Without the limit the same Show lists everything.
        boxes = show(QStringLiteral("lists_memory"), m_user);
        QCOMPARE(boxes.value(0).text, QStringLiteral("Show Done"));
        QCOMPARE(w<QLabel>("lblCount2")->text(), kPersonCaption + QStringLiteral("2400"));
    }

    // Under a real control group's limit: below what the list takes (its values, the driver's
    // copy of them, its row buffer, the check) the guard's box before any transfer; above it
    // Show lists everything and stays within the limit (the kernel would end it otherwise), and
    // afterwards holds little more than the picture: no connection keeps a row buffer its size.
    void memoryGuardUnderControlGroup_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<int>("rows");
        // The list alone and the driver's stored copy of it would fit the first.
        QTest::newRow("below the list's needs") << QStringLiteral("lists_group") << qint64(280) * 1024 * 1024 << false << 1;
        QTest::newRow("above them") << QStringLiteral("lists_group") << qint64(600) * 1024 * 1024 << true << 1;
        // Read in parts over several connections: the huge picture's part is held once, not
        // on every connection at once.
        QTest::newRow("in parts, above them") << QStringLiteral("lists_group_parts") << qint64(640) * 1024 * 1024 << true << 2001;
    }
    void memoryGuardUnderControlGroup()
    {
        QFETCH(QString, database);
        QFETCH(qint64, limit);
        QFETCH(bool, fits);
        QFETCH(int, rows);
#if defined(__SANITIZE_ADDRESS__)
        if (fits)
            QSKIP("AddressSanitizer's shadow and quarantine of freed memory count against the group too");
#endif
        // One picture of 100 MB: in the driver's network buffer, its stored result and the list
        // at once while it is read; in parts, beside 2,000 pictures of about 20 KB.
        const QStringList tables = patientTables(QStringLiteral("VARCHAR(9)"))
            + QStringList{QStringLiteral("CREATE TABLE person_image (person_id INT PRIMARY KEY, image LONGBLOB)"),
                          QStringLiteral("INSERT INTO patient_image VALUES ('000000000', 'p.jpg', "
                                         "REPEAT('x', 100 * 1024 * 1024), 1, 1, NULL)")};
        if (QTest::currentDataTag() == QLatin1String("below the list's needs"))
            make(QStringLiteral("lists_group"), tables);
        if (QTest::currentDataTag() == QLatin1String("in parts, above them"))
            make(QStringLiteral("lists_group_parts"),
                 tables + QStringList{QStringLiteral("INSERT INTO patient_image SELECT LPAD(1 + seq DIV 2, 9, '0'), "
                                                     "CONCAT(seq, '.jpg'), REPEAT(CHAR(seq), 20000 + seq), 1, 1, NULL "
                                                     "FROM seq_1_to_2000")});
        QList<SeenBox> boxes;
        qint64 after = 0;
        {
            ControlGroup group(limit);
            if (!group.set())
                QSKIP("no memory control group can be made here (needs root and a cgroup hierarchy with memory)");
            boxes = show(database, m_user);
            after = group.usage();
        }
        QCOMPARE(boxes.size(), 1);
        if (fits) {
            QCOMPARE(boxes[0].text, QStringLiteral("Show Done"));
            QCOMPARE(w<QLabel>("lblCount1")->text(), kPatientCaption + QString::number(rows));
            // The list's values and 64 MB.
            const qint64 values = 100 * 1024 * 1024 + qint64(rows - 1) * 21000;
            QVERIFY2(after < values + 64 * 1024 * 1024,
                     qPrintable(QStringLiteral("%1 bytes held after Show for %2 bytes of values").arg(after).arg(values)));
            return;
        }
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        QVERIFY2(boxes[0].text.startsWith(QStringLiteral("Not enough memory for the patient list of \"lists_group\": it needs ")),
                 qPrintable(boxes[0].text));
        QVERIFY2(boxes[0].text.endsWith(QStringLiteral(" MB is available.\r\nShow stopped before fetching it.")),
                 qPrintable(boxes[0].text));
    }
};

QTEST_MAIN(TestLists)
#include "tst_lists.moc"
