#pragma once

#include <functional>
#include <vector>

#include <QAbstractProxyModel>

#include "pictures/PictureInfo.h"

class PictureDataSource;
class TDataSource;

// Between a data source and its grid: all rows in the list's order, or only the rows whose
// picture is a problem, or sorted worst verdict first, or by a column (within a verdict when
// sorted by both). Roles pass through unchanged, so views that read the picture roles work
// through it as on the data source itself.
//
// Showing every row in the list's order keeps no mapping at all, so that a list of a million
// rows costs nothing to put behind it; the rows of a filtered or sorted list are kept in a
// vector, rebuilt when the mode changes and patched as verdicts arrive.
class ProblemFilter : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit ProblemFilter(QObject *parent = nullptr);

    void setDataSource(TDataSource *source);
    TDataSource *dataSource() const { return m_source; }
    // Null for a list without a picture column: nothing to filter or sort by.
    PictureDataSource *pictureSource() const { return m_pictures; }

    void setProblemsOnly(bool on);
    bool problemsOnly() const { return m_problemsOnly; }
    void setSortedByVerdict(bool on);
    bool sortedByVerdict() const { return m_sorted; }

    // Sorts by a column, given each source row's rank in it (columnorder::ranks), ascending or
    // descending; equal values keep the list's order. An empty `ranks` is the list's own order
    // again. The rows move under a layout change that keeps the persistent indexes on their rows.
    void setColumnOrder(int column, Qt::SortOrder order, std::vector<int> ranks);
    int sortColumn() const { return m_column; }
    Qt::SortOrder sortOrder() const { return m_order; }

    // The data source's row of a row here, and back; -1 when there is none.
    int sourceRow(int row) const;
    int rowOf(int sourceRow) const;

    // What a renderer's full decode found of the picture at `row` here (PictureDataSource::reportDecoded).
    void reportDecoded(int row, pictures::State state, const QString &problem);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // True when the mode shows anything other than every row in the list's order.
    bool wanted() const { return m_problemsOnly || ordered(); }
    bool sorting() const { return m_sorted && m_pictures; }
    bool columnSorted() const { return m_column >= 0; }
    // True when the rows here stand in another order than the list's.
    bool ordered() const { return sorting() || columnSorted(); }
    bool accepts(int sourceRow) const;
    // The order of the rows here: worst verdict first when sorting, else the list's; ties in
    // the list's order.
    bool before(int a, int b) const;
    // Where the source row stands, or would stand, among the mapped rows.
    int placeOf(int sourceRow) const;
    // The rows the mode shows, in their order; notes each row's rank when sorting.
    std::vector<int> buildRows();
    void rebuild();
    void sourceAboutToChange();
    void sourceChanged();
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void removeRuns(const std::vector<int> &positions);
    // Rows moving under a layout change: `move` rearranges the rows; the persistent indexes stay
    // on their source rows.
    void moveRows(const std::function<void()> &move);
    void insertRuns(const std::vector<int> &at, const std::vector<int> &rows);

    TDataSource *m_source = nullptr;
    PictureDataSource *m_pictures = nullptr;
    bool m_problemsOnly = false;
    bool m_sorted = false;
    QList<QMetaObject::Connection> m_connections;
    bool m_mapped = false;
    // While mapped, the data source's row of each row here; otherwise empty, and row k here is
    // row k of the data source.
    std::vector<int> m_rows;
    // While sorting: each source row's rank as it stands in m_rows (verdicts change it before
    // the filter hears of them).
    std::vector<int> m_rank;
    // The column sorted by, -1 for none, and each source row's rank in it.
    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    std::vector<int> m_columnRank;
};
