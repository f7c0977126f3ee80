#pragma once

#include <QElapsedTimer>
#include <QString>

// The progress line on a terminal: what is being done, a bar, the rate and the time left,
// redrawn in place on standard error. Silent when standard error is not a terminal.
class Progress
{
public:
    Progress();
    ~Progress();

    bool enabled() const { return m_enabled; }

    struct State
    {
        QString what; // "patient list"
        bool planning = false; // the totals are still being counted
        qint64 rows = 0, totalRows = 0;
        qint64 bytes = 0, totalBytes = 0;
    };
    void show(const State &state);
    // Clears the line, so that the next text starts on an empty one.
    void clear();

    // "1:02:03", "4:05"
    static QString duration(qint64 seconds);
    // "12.3 MB/s"
    static QString rate(double bytesPerSecond);

private:
    bool m_enabled = false;
    bool m_drawn = false;
    QString m_phase;
    QElapsedTimer m_clock;
    qint64 m_startBytes = 0, m_startRows = 0;
};
