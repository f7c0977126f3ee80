/*
 * Draws one status line on standard error and redraws it in place. show() takes running totals and
 * works out the rate from what was added since the current phase began, so a new text in
 * State::what restarts the clock and the baselines. clear() wipes the line if one was drawn, and
 * the destructor calls it so that none stays behind.
 */
#include "check/Progress.h"

#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

#include <QLocale>

Progress::Progress()
    : m_enabled(::isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    clear();
}

QString Progress::duration(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Progress::rate(double bytesPerSecond)
{
    return QStringLiteral("%1 MB/s").arg(QLocale::c().toString(bytesPerSecond / 1e6, 'f', 1));
}

void Progress::show(const State &s)
{
    if (!m_enabled)
        return;
    const QString phase = s.what;
    if (phase != m_phase) {
        m_phase = phase;
        m_clock.start();
        m_startBytes = s.bytes;
        m_startRows = s.rows;
    }
    winsize size {};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const QLocale c = QLocale::c();
    QString line;
    {
        // At least one millisecond, so that the first call of a phase does not divide by zero.
        const double seconds = qMax<qint64>(m_clock.elapsed(), 1) / 1000.0;
        const double byteRate = double(s.bytes - m_startBytes) / seconds;
        const double rowRate = double(s.rows - m_startRows) / seconds;
        const double fraction = s.totalBytes > 0 ? qBound(0.0, double(s.bytes) / double(s.totalBytes), 1.0)
                                : s.totalRows > 0 ? qBound(0.0, double(s.rows) / double(s.totalRows), 1.0)
                                                  : 0.0;
        // An estimate waits until the phase has run for over a second, as earlier rates jump
        // about. With 300 MB left at 10 MB/s it reads "0:30".
        QString left = QStringLiteral("--:--");
        if (s.planning)
            left = QStringLiteral("counting");
        else if (byteRate > 0 && s.totalBytes > s.bytes && m_clock.elapsed() > 1000)
            left = duration(qint64(double(s.totalBytes - s.bytes) / byteRate));
        else if (s.totalBytes <= s.bytes && s.bytes > 0)
            left = duration(0);
        const QString tail = QStringLiteral(" %1% %2/%3 %4 %5/s %6 left")
                                 .arg(int(fraction * 100), 3)
                                 .arg(c.toString(s.rows), (s.planning ? QStringLiteral("≥") : QString()) + c.toString(s.totalRows), rate(byteRate),
                                      c.toString(qint64(rowRate)) + QStringLiteral(" pictures"), left);
        const QString head = s.what + QLatin1Char(' ');
        // The last column stays free so that the terminal does not wrap, and the brackets take two
        // more. With 80 columns and 60 characters of text the bar gets 17.
        const int barWidth = qMax(10, columns - 1 - int(head.size() + tail.size()) - 2);
        const int filled = int(fraction * barWidth);
        line = head + QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('-'))
             + QLatin1Char(']') + tail;
    }
    if (line.size() > columns - 1)
        line.truncate(columns - 1);
    // The erase sequence after the text removes what a longer earlier line left to its right.
    const QByteArray out = "\r" + line.toUtf8() + "\x1b[K";
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void Progress::clear()
{
    if (!m_enabled || !m_drawn)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}
