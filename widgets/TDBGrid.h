#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include <QTableView>

class ProblemFilter;
class TDataSource;

// A read-only grid over a data source: a title row, an indicator column that marks the
// current record, whole-row selection that stays visible without the focus, resizable columns.
// Between the data source and the view lies a ProblemFilter, so the grid can show only the
// rows whose picture is a problem, or sort them by verdict; its rows are then not the data
// set's (sourceRow() maps them). The rows on screen are the ones the data source is asked to
// check first. Tab moves from cell to cell and, from the last cell (Shift+Tab: the first), on
// to the next control; Ctrl+Tab and Ctrl+Shift+Tab leave the grid from any cell.
class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    std::shared_ptr<TDataSource> dataSource() const { return m_dataSource; }
    // Holds the data source (and so its data set) until another one replaces it.
    void setDataSource(std::shared_ptr<TDataSource> dataSource);

    // The current record's row, or -1 when there is none.
    int currentRow() const;
    // The data source's filter, or any other model: currentRowChanged() follows it from then on.
    void setModel(QAbstractItemModel *model) override;

    ProblemFilter *filter() const { return m_filter; }
    // The data source's row of a row of the grid, -1 when there is none.
    int sourceRow(int row) const;
    // The grid's rows that are selected, as rows of the data source, in the grid's order.
    std::vector<int> selectedSourceRows() const;

    // Whether only problem rows show, and whether the rows are sorted by verdict. Both settings
    // stay when the grid is given another data source.
    bool problemsOnly() const { return m_problemsOnly; }
    void setProblemsOnly(bool on);
    bool sortedByVerdict() const { return m_sortedByVerdict; }
    void setSortedByVerdict(bool on);
    // Moves to the next (step 1) or previous (step -1) row whose picture is a problem; false,
    // with a beep and a tool tip that says so, when there is none that way.
    bool goToProblem(int step);

    // Sorted by a column, as a click on its header asks: the first click ascending, the second
    // descending, the third the list's own order again. Sorted by verdict too, the verdict
    // comes first. The column's order is worked out off this thread the first time.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    void sortByColumn(int column, Qt::SortOrder order);
    void clearColumnSort();
    // A column's order is still being worked out.
    bool sortPending() const { return m_sortJob != nullptr; }

signals:
    // Emitted when another row becomes current or the model is replaced. When rows move and the
    // same record stays current at another row, it is not emitted: the model's own signals
    // tell of the move.
    void currentRowChanged(int row);
    // The data source, the filter or the sort changed.
    void viewChanged();
    // Emitted once the rows stand in the order the header shows.
    void columnSortApplied();
    // Enter was pressed on a row; `row` is any cell of the row to open.
    void openRequested(const QModelIndex &row);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    void rowsShownLater();
    void tellRowsShown();
    bool atEdge(bool next) const;
    void applySelectionColours();
    void headerClicked(int column);
    void applyColumnSort();
    void stopSortJob();

    std::shared_ptr<TDataSource> m_dataSource;
    ProblemFilter *m_filter = nullptr;
    bool m_problemsOnly = false;
    bool m_sortedByVerdict = false;
    bool m_rowsShownPending = false;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // Each column's ranks once worked out, for the data source shown.
    std::map<int, std::shared_ptr<const std::vector<int>>> m_ranks;
    // The stop flag of the job working a column's order out.
    std::shared_ptr<std::atomic_bool> m_sortJob;
};
