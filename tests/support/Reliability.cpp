/*
 * Provides the faults that reliability tests need: a database server that can be stopped, killed
 * and restarted, a port that never answers, and a memory reading. The server is driven through a
 * shell script working on a temporary folder, and that folder ties the parts together: it holds
 * the options file, the PID file and the socket. Setup statements go in as root over the socket,
 * so start() has to come before exec() or query().
 */
#include "tests/support/Reliability.h"

#include <csignal>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "tests/support/TestSupport.h"

namespace testing {

namespace {

// Signal 0 delivers nothing and only tests whether the process exists.
bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    // A zombie has ended; only its parent has not looked yet.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself contain a parenthesis, so the last one is sought; the
    // state letter follows it and a space. In "42 (mariadbd) Z 1" it is at 12, and position 14
    // holds "Z".
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

} // namespace

QString dbserver(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(ORVANE_SOURCE_DIR "/scripts/dbserver.sh"), arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("dbserver.sh %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
               p.readAllStandardError().constData());
    // Trimmed, so that start() can turn the printed port into a number.
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

PrivateServer::PrivateServer()
    : m_dir(QDir::tempPath() + QStringLiteral("/" ORVANE_PRIVATE_SERVER_PREFIX ".XXXXXX"))
{
    TestDb::get(); // the private ODBC files that register the driver
}

// Asks for a stop only while the process lives, so a server the test has already killed or stopped
// is left alone. The folder goes after this body, once the server is down.
PrivateServer::~PrivateServer()
{
    if (pid() > 0)
        dbserver({QStringLiteral("stop"), m_dir.path()});
}

// Replaces the whole file, so options from an earlier call are dropped. A running server is not
// touched until its next start.
void PrivateServer::setOptions(const QStringList &options)
{
    QFile cnf(m_dir.filePath(QStringLiteral("server.cnf")));
    if (!cnf.open(QIODevice::WriteOnly) || cnf.write((QStringLiteral("[mariadbd]\n") + options.join(QLatin1Char('\n'))
                                                      + QLatin1Char('\n')).toUtf8()) < 0)
        qFatal("Cannot write %s", qPrintable(cnf.fileName()));
}

void PrivateServer::start()
{
    // A port of 0 marks the first start. Later starts pass the known port back, so clients can
    // reconnect to the same address, and skip the setup, because the user and database are still
    // in the data folder and creating them twice would fail.
    const bool first = m_port == 0;
    QStringList args{QStringLiteral("start"), m_dir.path()};
    if (!first)
        args << QString::number(m_port);
    m_port = dbserver(args).toInt();
    if (first)
        exec({QStringLiteral("CREATE USER 'sa'@'127.0.0.1' IDENTIFIED BY '%1'").arg(TestDb::get().password),
              QStringLiteral("CREATE DATABASE marvo CHARACTER SET utf8mb4"),
              QStringLiteral("GRANT SELECT ON marvo.* TO 'sa'@'127.0.0.1'")});
}

void PrivateServer::stop()
{
    dbserver({QStringLiteral("stop"), m_dir.path()});
}

void PrivateServer::kill()
{
    const qint64 p = pid();
    if (p <= 0)
        return;
    ::kill(pid_t(p), SIGKILL);
    // The signal only requests the end, so the process is polled every 10 ms for up to 30 seconds.
    QDeadlineTimer deadline(30000);
    while (!processGone(p) && !deadline.hasExpired())
        QThread::msleep(10);
    if (!processGone(p))
        qFatal("The server %lld outlived SIGKILL", p);
}

// Gives 0 when there is no PID file, when it holds no number, or when its process has ended, so a
// stale file left by a crash does not count as a running server.
qint64 PrivateServer::pid() const
{
    QFile f(m_dir.filePath(QStringLiteral("mariadbd.pid")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const qint64 p = f.readAll().trimmed().toLongLong();
    return p > 0 && !processGone(p) ? p : 0;
}

std::shared_ptr<TADOConnection> PrivateServer::root(const QString &database) const
{
    auto c = std::make_shared<TADOConnection>();
    c->setConnectionString(rootConnectionString(m_dir.filePath(QStringLiteral("sock")), database));
    c->open();
    return c;
}

// All statements share one new connection, so a session setting made by one holds for those after
// it.
void PrivateServer::exec(const QStringList &statements, const QString &database) const
{
    auto c = root(database);
    for (const QString &sql : statements)
        c->execute(sql);
}

std::shared_ptr<TADODataSet> PrivateServer::query(const QString &sql) const
{
    auto ds = std::make_shared<TADODataSet>();
    ds->setConnection(root(QStringLiteral("marvo")));
    ds->setCommandText(sql);
    ds->open();
    return ds;
}

SilentListener::SilentListener()
{
    // The port is left at 0 for bind(), which makes the kernel choose a free one; getsockname()
    // then reads back which. Nothing calls accept().
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_fd, 64) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("No listening socket: %s", strerror(errno));
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    ::close(m_fd);
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // The second field counts resident pages, so 1200 pages of 4096 bytes give 4915200. An
    // unreadable file gives -1.
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}


void addQuotingModeRows()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("ANSI_QUOTES") << "ANSI_QUOTES";
    QTest::newRow("ANSI") << "ANSI";
    QTest::newRow("ORACLE") << "ORACLE";
    QTest::newRow("MSSQL") << "MSSQL";
    QTest::newRow("with others") << "STRICT_TRANS_TABLES,ANSI_QUOTES,ONLY_FULL_GROUP_BY,POSTGRESQL";
}

GlobalSqlMode::GlobalSqlMode(const PrivateServer &server, const QString &mode)
    : m_server(server)
{
    m_server.exec({QStringLiteral("SET GLOBAL sql_mode = '%1'").arg(mode)});
}

// Sets the server's default, not the mode found at construction, so nested instances do not
// restore each other's. The server must outlive this object and be running here.
GlobalSqlMode::~GlobalSqlMode()
{
    m_server.exec({QStringLiteral("SET GLOBAL sql_mode = DEFAULT")});
}

} // namespace testing
