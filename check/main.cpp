// orvane-check: the pictures of both lists checked without a window (see orvane-check(1)).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include "check/Checker.h"
#include "check/Options.h"
#include "check/Password.h"
#include "check/Progress.h"
#include "check/ReportWriter.h"
#include "pictures/XlsxReport.h"
#include "pictures/DecodeBudget.h"
#include "pictures/PictureInfo.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = char(number);
    const int saved = errno;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void printError(const QString &message)
{
    std::fprintf(stderr, "orvane-check: %s\n", message.toLocal8Bit().constData());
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
        printError(parsed.error);
        return 2;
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

    PasswordSource password = obtainPassword(options);
    qunsetenv("ORVANE_PASSWORD");
    if (!password.warning.isEmpty())
        printError(QStringLiteral("warning: ") + password.warning);
    if (!password.error.isEmpty()) {
        printError(password.error);
        return 2;
    }

    std::FILE *out = stdout;
    // The report's format follows its file name: .xlsx is a workbook, anything else CSV.
    std::unique_ptr<pictures::XlsxWriter> book;
    if (pictures::isWorkbookPath(options.report)) {
        book = std::make_unique<pictures::XlsxWriter>(options.report);
        if (!book->ok()) {
            printError(QStringLiteral("cannot write the report \"%1\": %2").arg(options.report, book->error()));
            return 2;
        }
        out = nullptr;
    } else if (!options.report.isEmpty()) {
        out = std::fopen(options.report.toLocal8Bit().constData(), "wbe");
        if (!out) {
            printError(QStringLiteral("cannot write the report \"%1\": %2").arg(options.report, QString::fromLocal8Bit(std::strerror(errno))));
            return 2;
        }
    }

    // Decoding needs the picture readers (plug-ins of Qt Gui) but no display.
    QCoreApplication application(argc, argv);
    pictures::setUpReaders();
    // What the decodes running at once may hold between them.
    pictures::DecodeBudget::shared().setCapacity(Checker::budgetFor(options.memoryLimit).decoding);
    // Every core decodes; reading the keys and reading the rows take two more threads.
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount() + 2);

    ReportWriter report(out, book.get());
    Checker checker(options, password.password, &report);
    Progress progress;
    checker.say = [&application, &progress](const QString &message) {
        QMetaObject::invokeMethod(&application, [&progress, message] {
            progress.clear();
            printError(message);
        }, Qt::QueuedConnection);
    };

    // Ctrl+C or a TERM stops the check cleanly; a second one ends the program at once.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        printError(QStringLiteral("cannot set up signal handling"));
        return 2;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&checker] {
        char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) == 1)
            checker.requestStop(QStringLiteral("stopped by %1").arg(byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed pipe is an error of the report, told as such, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { progress.show(checker.progress()); });
    if (progress.enabled())
        tick.start(200);

    int status = 2;
    QThreadPool::globalInstance()->start([&] {
        status = checker.run();
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    tick.stop();
    progress.clear();
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
