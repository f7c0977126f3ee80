#include "models/ProblemFilter.h"

#include "models/PictureDataSource.h"

ProblemFilter::ProblemFilter(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Verdicts arrive while the list is shown: rows join, leave and move as they come.
    setDynamicSortFilter(true);
}

void ProblemFilter::setDataSource(TDataSource *source)
{
    m_source = source;
    m_pictures = qobject_cast<PictureDataSource *>(source);
    setSourceModel(source);
    if (m_sorted && m_pictures)
        sort(m_pictures->pictureColumn() >= 0 ? m_pictures->pictureColumn() : 0);
}

void ProblemFilter::setProblemsOnly(bool on)
{
    if (on == m_problemsOnly)
        return;
    m_problemsOnly = on;
    invalidateRowsFilter();
}

void ProblemFilter::setSortedByVerdict(bool on)
{
    if (on == m_sorted)
        return;
    m_sorted = on;
    // Column -1 is the list's own order.
    sort(on && m_pictures ? qMax(0, m_pictures->pictureColumn()) : -1);
}

int ProblemFilter::sourceRow(int row) const
{
    return mapToSource(index(row, 0)).row();
}

int ProblemFilter::rowOf(int sourceRow) const
{
    return m_source ? mapFromSource(m_source->index(sourceRow, 0)).row() : -1;
}

bool ProblemFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (!m_problemsOnly)
        return true;
    return m_pictures && m_pictures->isProblem(sourceRow);
}

bool ProblemFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!m_pictures)
        return left.row() < right.row();
    const int a = m_pictures->verdictRank(left.row()), b = m_pictures->verdictRank(right.row());
    return a != b ? a < b : left.row() < right.row();
}
