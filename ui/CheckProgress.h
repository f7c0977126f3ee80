#pragma once

#include <QObject>
#include <QPointer>

class PictureDataSource;
class QProgressBar;

// The progress bar once a list is fetched: how many of the lists' pictures have been checked.
// While a fetch runs the bar is the fetch's; when every check has ended it is empty again.
class CheckProgress : public QObject
{
    Q_OBJECT
public:
    CheckProgress(QProgressBar *bar, QObject *parent = nullptr);

    void setFetching(bool on);
    // The list shown in place `slot` (0 or 1) is now `source`'s.
    void track(int slot, PictureDataSource *source);

private:
    void refresh();

    QProgressBar *m_bar;
    QPointer<PictureDataSource> m_sources[2];
    bool m_fetching = false;
    bool m_showing = false;
};
