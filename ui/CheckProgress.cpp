#include "ui/CheckProgress.h"

#include <QProgressBar>

#include "models/PictureDataSource.h"

CheckProgress::CheckProgress(QProgressBar *bar, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
{
}

void CheckProgress::setFetching(bool on)
{
    m_fetching = on;
    if (on)
        m_showing = false;
    else
        refresh();
}

void CheckProgress::track(int slot, PictureDataSource *source)
{
    if (m_sources[slot])
        disconnect(m_sources[slot], nullptr, this, nullptr);
    m_sources[slot] = source;
    if (source) {
        connect(source, &PictureDataSource::checkProgress, this, &CheckProgress::refresh);
        connect(source, &QObject::destroyed, this, &CheckProgress::refresh, Qt::QueuedConnection);
    }
    refresh();
}

void CheckProgress::refresh()
{
    if (m_fetching)
        return;
    qsizetype checked = 0, total = 0;
    bool running = false;
    for (const QPointer<PictureDataSource> &source : m_sources) {
        if (!source)
            continue;
        checked += source->checkedRows();
        total += source->rowsToCheck();
        running = running || source->checking();
    }
    if (running && total > 0) {
        m_bar->setRange(0, int(qMin<qsizetype>(total, 1'000'000'000)));
        m_bar->setValue(int(qMin(checked, total)));
        m_showing = true;
    } else if (m_showing) {
        // No check is running any more: the bar goes back to how the window was designed, a
        // range of 0 to 100, at 0.
        m_bar->setRange(0, 100);
        m_bar->setValue(0);
        m_showing = false;
    }
}
