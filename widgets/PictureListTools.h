#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QWidget;
class GridFind;
class TDBGrid;

// What a picture list's grid offers beyond showing it, from its context menu and from the
// keyboard while it has the focus:
//   F7         only the rows whose picture is a problem, or every row again
//   Shift+F7   sorted by the picture's verdict, worst first, or in the list's own order
//   F8         the next problem row; Shift+F8 the previous one
//   Ctrl+C     the selected rows as tab-separated text, with the verdict
//   Ctrl+E     the picture report of the whole list, as a CSV file or an Excel workbook
//   Ctrl+F     finds a row by its key, name or file name; F3 and Shift+F3 the next, previous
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
    QAction *findAction() const { return m_find; }
    QAction *findNextAction() const { return m_findNext; }
    QAction *findPreviousAction() const { return m_findPrevious; }
    GridFind *find() const { return m_findBar; }

    // Opens the grid's context menu at `pos` (viewport coordinates) without waiting; the menu
    // deletes itself once it closes.
    QMenu *showMenu(const QPoint &pos);
    void copyRows();
    // Asks for a file name, then writes the report there; reportWritten() tells how it went.
    void exportReport();
    // Writes the report straight to the file, as a workbook when its name ends in .xlsx, else
    // as CSV; a failure is shown in an error box.
    void exportReportTo(const QString &path);
    // "Picture report written to "…" at 14:05:09", for the count's tool tip; empty before the
    // first report.
    QString lastExportText() const;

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
    QAction *m_find;
    QAction *m_findNext;
    QAction *m_findPrevious;
    GridFind *m_findBar;
    QPointer<QWidget> m_mark;
    QString m_lastExport;
    QDateTime m_lastExportTime;
};
