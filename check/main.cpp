// orvane-check: the pictures of both lists checked without a window (see orvane-check(1)).
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "check/Checker.h"
#include "check/Monitoring.h"
#include "check/Options.h"
#include "check/Password.h"
#include "check/Progress.h"
#include "check/ReportWriter.h"
#include "exec/Executor.h"
#include "pictures/DecodeBudget.h"
#include "pictures/PictureInfo.h"
#include "pictures/ReportFile.h"

namespace {

int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signals = 0;
// The report's temporary file, dropped when a second signal ends the program at once.
char g_temporary[PATH_MAX] = {};

void onSignal(int number)
{
    if (g_signals > 0) {
        if (g_temporary[0])
            ::unlink(g_temporary);
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    g_signals = 1;
    const char byte = char(number);
    const int saved = errno;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// A line of the run's log, dated as an operator reads it beside other logs: ISO 8601 with the
// offset from UTC ("2026-01-31T05:30:02+07:00").
void printError(const QString &message)
{
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    const QString zone = QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
    std::fprintf(stderr, "%s orvane-check: %s\n", (now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + zone).toLocal8Bit().constData(),
                 message.toLocal8Bit().constData());
}

// The monitoring line is the only thing on standard output, whatever happens.
int monitoringExit(const RunSummary &summary, const CheckOptions &options)
{
    std::fprintf(stdout, "%s\n", monitoringLine(summary, options.monitor).toUtf8().constData());
    std::fflush(stdout);
    return int(monitorState(summary, options.monitor));
}

// The metrics file, whole or not at all, readable by the exporter (it holds no patient key).
// A run that did not succeed keeps the time of the last one that did.
bool writeMetrics(const CheckOptions &options, const RunSummary &summary)
{
    qint64 lastSuccess = 0;
    if (summary.complete) {
        lastSuccess = QDateTime::currentSecsSinceEpoch();
    } else {
        QFile old(options.metrics);
        if (old.open(QIODevice::ReadOnly))
            lastSuccess = lastSuccessIn(old.read(1 << 20));
    }
    pictures::ReportFile file(options.metrics, 0644);
    const QByteArray text = metricsText(summary, lastSuccess);
    if (file.open() && file.write(text) == text.size() && file.commit())
        return true;
    printError(QStringLiteral("cannot write the metrics \"%1\": %2; the file is left as it was").arg(options.metrics, file.errorString()));
    return false;
}

// A run that ends before it could connect: said as the run would say it, and in the metrics.
int failedBeforeChecking(const CheckOptions &options, const QString &message)
{
    RunSummary summary;
    summary.lists = {ListCounts{QStringLiteral("patient")}, ListCounts{QStringLiteral("person")}};
    summary.failure = message;
    if (!options.nagios)
        printError(message);
    if (!options.metrics.isEmpty())
        writeMetrics(options, summary);
    return options.nagios ? monitoringExit(summary, options) : 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Large blocks (pictures, the driver's results) always from the system and back to it when
    // freed, so that memory stays near what is in use and never creeps up with the table.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ParsedOptions parsed = parseOptions(arguments);
    if (!parsed.error.isEmpty()) {
        // A plugin says UNKNOWN about its own arguments too.
        CheckOptions asked;
        asked.nagios = arguments.contains(QStringLiteral("--nagios"));
        return failedBeforeChecking(asked, parsed.error);
    }
    const CheckOptions &options = parsed.options;
    if (options.help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (options.version) {
        std::fputs("orvane-check " ORVANE_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }

    QElapsedTimer clock;
    clock.start();
    PasswordSource password = obtainPassword(options);
    qunsetenv("ORVANE_PASSWORD");
    if (!password.warning.isEmpty() && !options.nagios)
        printError(QStringLiteral("warning: ") + password.warning);
    if (!password.error.isEmpty())
        return failedBeforeChecking(options, password.error);

    // The report's temporary file now, so that a report that cannot be written is told before
    // the check; the old report stays untouched until a new one is whole.
    ReportWriter report = options.report.isEmpty() && options.nagios ? ReportWriter(ReportWriter::Target::None)
                                                                     : ReportWriter(options.report);
    if (!report.open())
        return failedBeforeChecking(options, QStringLiteral("cannot write %1: %2").arg(report.where(), report.error()));

    // Decoding needs the picture readers (plug-ins of Qt Gui) but no display.
    QCoreApplication application(argc, argv);
    pictures::setUpReaders();
    // What the decodes running at once may hold between them.
    pictures::DecodeBudget::shared().setCapacity(Checker::budgetFor(options.memoryLimit).decoding);
    // Every core decodes; the keys and the rows are read on the lane of jobs that wait on a
    // server.
    exec::setWorkThreads(QThread::idealThreadCount());

    Checker checker(options, password.password, &report);
    Progress progress;
    // A plugin's output is its status line alone: the run's log is for runs under cron or systemd.
    checker.say = [&application, &progress, quiet = options.nagios](const QString &message) {
        if (quiet)
            return;
        QMetaObject::invokeMethod(&application, [&progress, message] {
            progress.clear();
            printError(message);
        }, Qt::QueuedConnection);
    };

    // Ctrl+C or a TERM stops the check cleanly; a second one ends the program at once.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return failedBeforeChecking(options, QStringLiteral("cannot set up signal handling"));
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&checker] {
        char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) == 1)
            checker.requestStop(QStringLiteral("stopped by %1").arg(byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const QByteArray temporary = QFile::encodeName(report.temporaryPath());
    if (size_t(temporary.size()) < sizeof g_temporary)
        std::memcpy(g_temporary, temporary.constData(), size_t(temporary.size()) + 1);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed pipe is an error of the report, told as such, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { progress.show(checker.progress()); });
    if (progress.enabled() && !options.nagios)
        tick.start(200);

    const QFuture<int> checked = exec::run(exec::Lane::Network, [&] {
        // However the run ends, a throw included: the loop must not wait for ever.
        struct QuitAtEnd
        {
            QCoreApplication &application;
            ~QuitAtEnd() { QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection); }
        } quitAtEnd{application};
        return checker.run();
    });
    application.exec();
    tick.stop();
    progress.clear();
    int status = checked.result();
    // Every job the check started has ended too: none posts a message after those sent below.
    exec::waitForAll(QDeadlineTimer(QDeadlineTimer::Forever));
    // The messages the check queued before it ended.
    QCoreApplication::sendPostedEvents();
    RunSummary summary = checker.summary();
    summary.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!options.metrics.isEmpty() && !writeMetrics(options, summary) && status < 2)
        status = 2;
    if (options.nagios)
        return monitoringExit(summary, options);
    return status;
}
