#pragma once

#include <QObject>
#include <QPointer>

class PictureDataSource;
class QProgressBar;

// Shows on the window's progress bar how many of the two lists' pictures have been checked.
// While a list is being fetched, the fetch uses the bar and the check's progress waits. Once no
// check is running any more, the bar is put back to empty.
class CheckProgress : public QObject
{
    Q_OBJECT
public:
    CheckProgress(QProgressBar *bar, QObject *parent = nullptr);

    // True while a list's fetch uses the bar; set back to false, the bar shows the check's
    // progress again.
    void setFetching(bool on);
    // The list in place `slot` (0 for the patient grid, 1 for the person grid) now comes from
    // `source`, whose check is followed from here on.
    void track(int slot, PictureDataSource *source);

private:
    void refresh();

    QProgressBar *m_bar;
    QPointer<PictureDataSource> m_sources[2];
    bool m_fetching = false;
    // True while the bar shows a check's progress, so that it is emptied once, when the last
    // check ends.
    bool m_showing = false;
};
