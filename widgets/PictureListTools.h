#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QWidget;
class TDBGrid;

// What a picture list's grid offers beyond showing it, from its context menu and from the
// keyboard while it has the focus:
//   F7         only the rows whose picture is a problem, or every row again
//   Shift+F7   sorted by the picture's verdict, worst first, or in the list's own order
//   F8         the next problem row; Shift+F8 the previous one
//   Ctrl+C     the selected rows as tab-separated text, with the verdict
//   Ctrl+E     the picture report of the whole list, as a CSV file
// While only problem rows show, or the rows are sorted, the grid's top-left corner says so.
class PictureListTools : public QObject
{
    Q_OBJECT
public:
    // `reportName` is the file name the report is first offered under.
    PictureListTools(TDBGrid *grid, const QString &reportName);

    QAction *problemsOnlyAction() const { return m_problemsOnly; }
    QAction *sortAction() const { return m_sort; }
    QAction *nextAction() const { return m_next; }
    QAction *previousAction() const { return m_previous; }
    QAction *copyAction() const { return m_copy; }
    QAction *exportAction() const { return m_export; }

    // The menu the grid shows at `pos` (viewport coordinates); it closes and goes by itself.
    QMenu *showMenu(const QPoint &pos);
    void copyRows();
    // Asks where, then writes; reportWritten() tells how it went.
    void exportReport();
    // Writes the report straight to the file; a failure is shown in an error box.
    void exportReportTo(const QString &path);

    // One line on what the grid shows, for the count's tool tip; empty while it shows every
    // row in the list's order.
    QString viewText() const;

signals:
    void reportWritten(const QString &path, bool ok);

private:
    void update();

    TDBGrid *m_grid;
    QString m_reportName;
    QAction *m_problemsOnly;
    QAction *m_sort;
    QAction *m_next;
    QAction *m_previous;
    QAction *m_copy;
    QAction *m_export;
    QPointer<QWidget> m_mark;
};
