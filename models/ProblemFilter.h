#pragma once

#include <QSortFilterProxyModel>

class PictureDataSource;
class TDataSource;

// Between a data source and its grid: all rows in the list's order, or only the rows whose
// picture is a problem, or sorted worst verdict first. Roles pass through unchanged, so views
// that read the picture roles work through it as on the data source itself.
class ProblemFilter : public QSortFilterProxyModel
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

    // The data source's row of a row here, and back; -1 when there is none.
    int sourceRow(int row) const;
    int rowOf(int sourceRow) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    TDataSource *m_source = nullptr;
    PictureDataSource *m_pictures = nullptr;
    bool m_problemsOnly = false;
    bool m_sorted = false;
};
