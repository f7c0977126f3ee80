/*
 * Finds the password for the connection in one of three places and returns it, with an error or a
 * warning beside it where needed. A named file wins over the environment, and the terminal is
 * asked when neither is given. The choice is final: a file that cannot be opened gives an error,
 * not a question. While the terminal is read, two globals hold its settings for the signal
 * handler, so only one prompt may run at a time.
 */
#include "check/Password.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>

#include "check/Options.h"

namespace {

// The terminal's settings while the password is typed without echo, put back should Ctrl+C
// end the program meanwhile.
int g_tty = -1;
termios g_saved {};

// The signal is blocked while its handler runs, so the raise takes effect on return, and the
// default action then ends the program as if no handler had been there.
void restoreAndDie(int number)
{
    ::tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    (void)!::write(g_tty, "\n", 1);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

PasswordSource fromFile(const QString &path)
{
    PasswordSource out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("cannot read the password file \"%1\": %2").arg(path, file.errorString());
        return out;
    }
    struct stat info {};
    if (::fstat(file.handle(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)))
        out.warning = QStringLiteral("the password file \"%1\" can be read by other users; chmod 600 it").arg(path);
    // The first line; a file longer than any password is not a password file.
    QByteArray line = file.readLine(64 * 1024);
    // A line "secret\r\n" loses both end characters, and an empty file gives an empty password,
    // not a missing one.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    out.password = QString::fromUtf8(line);
    return out;
}

PasswordSource fromTerminal(const CheckOptions &options)
{
    PasswordSource out;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        if (options.dsn.isEmpty())
            out.error = QStringLiteral("no password: there is no terminal to ask on; give it in ORVANE_PASSWORD or in a "
                                       "file named by --password-file");
        return out;
    }
    const QString who = options.dsn.isEmpty() ? QStringLiteral("%1@%2").arg(options.settings.username, options.settings.server)
                                              : options.dsn;
    const QByteArray prompt = QStringLiteral("Password for %1: ").arg(who).toUtf8();
    (void)!::write(tty, prompt.constData(), size_t(prompt.size()));
    termios saved {};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    struct sigaction previousInt {}, previousTerm {};
    if (isTerminal) {
        // Both globals are filled before the handlers are installed, because restoreAndDie may run
        // at once and reads them.
        g_tty = tty;
        g_saved = saved;
        struct sigaction restore {};
        restore.sa_handler = restoreAndDie;
        sigemptyset(&restore.sa_mask);
        ::sigaction(SIGINT, &restore, &previousInt);
        ::sigaction(SIGTERM, &restore, &previousTerm);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With echo off, Enter would leave the cursor on the prompt's line; ECHONL still echoes
        // the newline.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    if (isTerminal) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        g_tty = -1;
    }
    ::close(tty);
    if (line.endsWith('\r'))
        line.chop(1);
    out.password = QString::fromUtf8(line);
    return out;
}

} // namespace

PasswordSource obtainPassword(const CheckOptions &options)
{
    if (!options.passwordFile.isEmpty())
        return fromFile(options.passwordFile);
    if (qEnvironmentVariableIsSet("ORVANE_PASSWORD")) {
        PasswordSource out;
        out.password = qEnvironmentVariable("ORVANE_PASSWORD");
        return out;
    }
    return fromTerminal(options);
}
