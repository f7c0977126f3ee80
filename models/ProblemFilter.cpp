/*
 * Shows a data source's rows to views filtered, sorted or as they stand, by translating row
 * numbers both ways; columns pass straight through. With no mode in force, row k here is row k of
 * the source. Otherwise m_rows lists the source rows shown, in the order before() defines, and
 * placeOf() finds a row by binary search. Mode changes are announced as removals, insertions or a
 * layout change, data changes patch m_rows in place, and changes of the source's rows or columns
 * become a reset. The ranks before() reads have to agree with the order in m_rows, or the search
 * misses rows.
 */
#include "models/ProblemFilter.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <numeric>

#include "models/PictureDataSource.h"

namespace {

// Removes the elements at the given positions (ascending) in one pass.
void eraseAll(std::vector<int> &v, const std::vector<int> &positions)
{
    if (positions.empty())
        return;
    // Nothing before the first position moves, so writing starts there. With v = {5, 6, 7, 8} and
    // positions {1, 2}, only 8 is copied, to index 1, and the resize leaves {5, 8}.
    size_t out = size_t(positions.front()), p = 0;
    for (size_t i = out; i < v.size(); ++i) {
        if (p < positions.size() && size_t(positions[p]) == i) {
            ++p;
            continue;
        }
        v[out++] = v[i];
    }
    v.resize(out);
}

// Puts items[j] before the element now at at[j] (non-decreasing), in one pass from the back.
void insertAll(std::vector<int> &v, const std::vector<int> &at, const std::vector<int> &items)
{
    // src and dst are the ends of the part still to be moved and of the part still to be filled.
    // With v = {10, 20, 30}, at = {1, 1} and items = {14, 16}, 20 and 30 move to the end once,
    // then 16 and 14 fill in before them: {10, 14, 16, 20, 30}.
    size_t src = v.size(), dst = v.size() + items.size();
    v.resize(dst);
    for (size_t j = items.size(); j-- > 0;) {
        const size_t from = size_t(at[j]);
        // The ranges can overlap with the target further back, so the copy has to run from the
        // end.
        std::move_backward(v.begin() + qsizetype(from), v.begin() + qsizetype(src), v.begin() + qsizetype(dst));
        dst -= src - from;
        src = from;
        v[--dst] = items[j];
    }
}

} // namespace

ProblemFilter::ProblemFilter(QObject *parent)
    : QAbstractProxyModel(parent)
{
}

// Swaps the source within one reset. The filter and verdict modes are kept and apply to the new
// source; the column order is dropped, because its ranks are indexed by the old source's rows.
void ProblemFilter::setDataSource(TDataSource *source)
{
    beginResetModel();
    for (const QMetaObject::Connection &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_source = source;
    m_pictures = qobject_cast<PictureDataSource *>(source);
    m_column = -1;
    m_columnRank.clear();
    setSourceModel(source);
    if (source) {
        // The data sources change their rows only by a reset, so any other change of rows is
        // handled as a reset too.
        auto before = [this] { sourceAboutToChange(); };
        auto after = [this] { sourceChanged(); };
        m_connections = {
            connect(source, &QAbstractItemModel::dataChanged, this, &ProblemFilter::sourceDataChanged),
            connect(source, &QAbstractItemModel::headerDataChanged, this,
                    [this](Qt::Orientation orientation, int first, int last) {
                        // Columns are the same on both sides, and so are rows while nothing is
                        // mapped. A span of source rows can be scattered here, so a mapped list
                        // reports all its row headers instead.
                        if (orientation == Qt::Horizontal || !m_mapped)
                            emit headerDataChanged(orientation, first, last);
                        else if (!m_rows.empty())
                            emit headerDataChanged(orientation, 0, int(m_rows.size()) - 1);
                    }),
            connect(source, &QAbstractItemModel::modelAboutToBeReset, this, before),
            connect(source, &QAbstractItemModel::modelReset, this, after),
            connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, before),
            connect(source, &QAbstractItemModel::layoutChanged, this, after),
            connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, before),
            connect(source, &QAbstractItemModel::rowsInserted, this, after),
            connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, before),
            connect(source, &QAbstractItemModel::rowsRemoved, this, after),
            connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, before),
            connect(source, &QAbstractItemModel::rowsMoved, this, after),
            connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, before),
            connect(source, &QAbstractItemModel::columnsInserted, this, after),
            connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, before),
            connect(source, &QAbstractItemModel::columnsRemoved, this, after),
            connect(source, &QAbstractItemModel::columnsAboutToBeMoved, this, before),
            connect(source, &QAbstractItemModel::columnsMoved, this, after),
            connect(source, &QObject::destroyed, this,
                    [this] {
                        beginResetModel();
                        // By the time destroyed is emitted the source is no longer a usable model.
                        // The pointers are cleared before rebuild(), which then sees zero rows and
                        // calls nothing on it.
                        m_source = nullptr;
                        m_pictures = nullptr;
                        m_connections.clear();
                        rebuild();
                        endResetModel();
                    }),
        };
    }
    rebuild();
    endResetModel();
}

void ProblemFilter::setProblemsOnly(bool on)
{
    if (on == m_problemsOnly)
        return;
    if (!m_source) {
        m_problemsOnly = on;
        return;
    }
    // Rows leave or join; the order of the rest stays, so views keep their place.
    if (!m_mapped) {
        // The comparison below needs an explicit list, so the unmapped state is written out as 0,
        // 1, 2 and so on. Views notice nothing, since the row count and each row's place are
        // unchanged.
        m_rows.resize(size_t(m_source->rowCount()));
        std::iota(m_rows.begin(), m_rows.end(), 0);
        m_mapped = true;
    }
    // The flag has to be set before buildRows(), whose accepts() reads it.
    m_problemsOnly = on;
    const std::vector<int> target = buildRows();
    std::vector<int> leaving, at, joining;
    int kept = 0;
    // Walks the old and new lists together; both follow before(), so one pass finds the
    // differences. From {0, 1, 2, 3} to {1, 3}, positions 0 and 2 leave. The other way, row 0
    // joins at place 0 and row 2 at place 1.
    for (size_t i = 0, j = 0; i < m_rows.size() || j < target.size();) {
        if (i < m_rows.size() && j < target.size() && m_rows[i] == target[j]) {
            ++i, ++j, ++kept;
        } else if (j < target.size() && (i == m_rows.size() || before(target[j], m_rows[i]))) {
            // The place counts kept rows only, so it is a position in the list after the removals.
            // That is why removeRuns() has to come before insertRuns().
            at.push_back(kept);
            joining.push_back(target[j++]);
        } else {
            leaving.push_back(int(i++));
        }
    }
    removeRuns(leaving);
    insertRuns(at, joining);
    // With no mode left, m_rows has become the plain 0 to n - 1 list. Dropping it changes nothing
    // a view can see, so no signal is needed.
    if (!wanted())
        rebuild();
}

void ProblemFilter::setSortedByVerdict(bool on)
{
    if (on == m_sorted)
        return;
    // Without pictures sorting() is false whatever the flag says, so no row moves and the flag is
    // only remembered.
    if (!m_source || !m_pictures) {
        m_sorted = on;
        return;
    }
    // The flag changes inside the callback, because moveRows() must first read the source rows
    // under the old order.
    moveRows([this, on] {
        m_sorted = on;
        rebuild();
    });
}

void ProblemFilter::setColumnOrder(int column, Qt::SortOrder order, std::vector<int> ranks)
{
    // before() and buildRows() index the ranks by source row without a bounds check, so a list of
    // any other length is refused and means no column order.
    if (!m_source || column < 0 || column >= m_source->columnCount() || ranks.size() != size_t(m_source->rowCount())) {
        column = -1;
        ranks.clear();
    }
    if (column < 0 && m_column < 0)
        return;
    moveRows([&] {
        m_column = column;
        m_order = order;
        m_columnRank = std::move(ranks);
        rebuild();
    });
}

void ProblemFilter::moveRows(const std::function<void()> &move)
{
    // The signal goes out before the persistent indexes are listed, because views and selection
    // models may create more of them in answer to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<int> sources;
    sources.reserve(size_t(from.size()));
    // Positions are about to lose their meaning, so each index is remembered by its source row and
    // looked up again after the move.
    for (const QModelIndex &i : from)
        sources.push_back(sourceRow(i.row()));
    move();
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype k = 0; k < from.size(); ++k) {
        const int r = rowOf(sources[size_t(k)]);
        // An index whose source row is no longer shown becomes invalid.
        to << (r >= 0 ? createIndex(r, from[k].column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ProblemFilter::reportDecoded(int row, pictures::State state, const QString &problem)
{
    const int source = sourceRow(row);
    if (m_pictures && source >= 0)
        m_pictures->reportDecoded(source, state, problem);
}

int ProblemFilter::sourceRow(int row) const
{
    if (!m_source || row < 0)
        return -1;
    if (m_mapped)
        return row < int(m_rows.size()) ? m_rows[size_t(row)] : -1;
    return row < m_source->rowCount() ? row : -1;
}

int ProblemFilter::rowOf(int sourceRow) const
{
    if (!m_source || sourceRow < 0 || sourceRow >= m_source->rowCount())
        return -1;
    if (!m_mapped)
        return sourceRow;
    // placeOf() also gives a place for a row that is not shown, so the entry found there has to be
    // compared with the row asked for.
    const int at = placeOf(sourceRow);
    return at < int(m_rows.size()) && m_rows[size_t(at)] == sourceRow ? at : -1;
}

int ProblemFilter::placeOf(int sourceRow) const
{
    // Works only while m_rows is sorted by before(). No two different rows compare equal there, so
    // a shown row is found exactly. With verdict ranks {2, 0, 1}, m_rows is {1, 2, 0} and source
    // row 2 is at place 1.
    return int(std::lower_bound(m_rows.begin(), m_rows.end(), sourceRow, [this](int a, int b) { return before(a, b); })
               - m_rows.begin());
}

QModelIndex ProblemFilter::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex ProblemFilter::parent(const QModelIndex &) const
{
    return {};
}

int ProblemFilter::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_source)
        return 0;
    return m_mapped ? int(m_rows.size()) : m_source->rowCount();
}

int ProblemFilter::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_source ? 0 : m_source->columnCount();
}

bool ProblemFilter::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QModelIndex ProblemFilter::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const int row = sourceRow(proxyIndex.row());
    return row >= 0 ? m_source->index(row, proxyIndex.column()) : QModelIndex();
}

QModelIndex ProblemFilter::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || !m_source || sourceIndex.model() != m_source)
        return {};
    const int row = rowOf(sourceIndex.row());
    return row >= 0 ? createIndex(row, sourceIndex.column()) : QModelIndex();
}

QVariant ProblemFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_source)
        return {};
    if (orientation == Qt::Horizontal)
        return m_source->headerData(section, orientation, role);
    // A row header belongs to the source row, so it travels with the row when the list is filtered
    // or sorted.
    const int row = sourceRow(section);
    return row >= 0 ? m_source->headerData(row, orientation, role) : QVariant();
}

bool ProblemFilter::accepts(int sourceRow) const
{
    if (!m_problemsOnly)
        return true;
    // Without pictures no row counts as a problem, so the filter then shows an empty list.
    return m_pictures && m_pictures->isProblem(sourceRow);
}

bool ProblemFilter::before(int a, int b) const
{
    if (sorting()) {
        // Uses the stored rank, not the source's current one, since m_rows was ordered by the
        // stored one. A row without a stored rank sorts last.
        const int ra = a < int(m_rank.size()) ? m_rank[size_t(a)] : INT_MAX;
        const int rb = b < int(m_rank.size()) ? m_rank[size_t(b)] : INT_MAX;
        if (ra != rb)
            return ra < rb;
    }
    if (columnSorted()) {
        const int ca = m_columnRank[size_t(a)], cb = m_columnRank[size_t(b)];
        // Descending reverses only the comparison of ranks; ties still fall to the lower source
        // row. Ranks {1, 0, 1} descending give rows 0, 2, 1.
        if (ca != cb)
            return m_order == Qt::AscendingOrder ? ca < cb : ca > cb;
    }
    return a < b;
}

std::vector<int> ProblemFilter::buildRows()
{
    const int n = m_source ? m_source->rowCount() : 0;
    std::vector<int> rows;
    rows.reserve(m_problemsOnly ? 0 : size_t(n));
    if (!sorting())
        m_rank.clear();
    else
        m_rank.resize(size_t(n));
    for (int s = 0; s < n; ++s) {
        if (accepts(s)) {
            // A row that joins later gets its rank then.
            if (sorting())
                m_rank[size_t(s)] = m_pictures->verdictRank(s);
            rows.push_back(s);
        }
    }
    // Ranks are small numbers below the row count, so a counting sort orders a million rows in
    // a few milliseconds, and stably. The verdict is the first key of the order, so the rows are
    // sorted by the column first and by the verdict last.
    auto countingSort = [&rows](const std::function<size_t(int)> &key) {
        size_t most = 0;
        for (int s : rows)
            most = std::max(most, key(s));
        // Counts are stored one slot up, so that after the partial sum start[k] is the first free
        // place for key k. Keys {1, 0, 1} for rows 0, 1, 2 give start = {0, 1, 3} and the order 1,
        // 0, 2. The array grows with the largest key, and keys must not be negative.
        std::vector<size_t> start(most + 2, 0);
        for (int s : rows)
            ++start[key(s) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<int> sorted(rows.size());
        for (int s : rows)
            sorted[start[key(s)]++] = s;
        rows = std::move(sorted);
    };
    if (columnSorted()) {
        // A source without rows can still have a sort column, and max_element must not be
        // dereferenced on an empty list.
        const int top = m_columnRank.empty() ? 0 : *std::max_element(m_columnRank.begin(), m_columnRank.end());
        const bool ascending = m_order == Qt::AscendingOrder;
        // Subtracting from the top rank reverses the order yet keeps the sort stable, so ties stay
        // in source order just as in before(). With top 2, ranks 0, 1, 2 become keys 2, 1, 0.
        countingSort([&](int s) { return size_t(ascending ? m_columnRank[size_t(s)] : top - m_columnRank[size_t(s)]); });
    }
    if (sorting())
        countingSort([&](int s) { return size_t(m_rank[size_t(s)]); });
    return rows;
}

void ProblemFilter::rebuild()
{
    // Emits nothing itself. Callers either wrap it in a reset or layout change, or know that the
    // visible rows stay the same.
    m_mapped = wanted();
    m_rows = m_mapped ? buildRows() : std::vector<int>();
    if (!m_mapped)
        m_rank.clear();
}

void ProblemFilter::sourceAboutToChange()
{
    // Left open until sourceChanged() ends it; the source's signals come in such pairs.
    beginResetModel();
}

void ProblemFilter::sourceChanged()
{
    // The column's ranks belonged to the rows before the reset.
    m_column = -1;
    m_columnRank.clear();
    rebuild();
    endResetModel();
}

void ProblemFilter::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.model() != m_source)
        return;
    if (!m_mapped) {
        emit dataChanged(createIndex(topLeft.row(), topLeft.column()), createIndex(bottomRight.row(), bottomRight.column()), roles);
        return;
    }
    const int top = topLeft.row(), bottom = std::min(bottomRight.row(), m_source->rowCount() - 1);
    const bool sorted = ordered();
    std::vector<int> leaving; // positions here
    std::vector<int> moving, changed, joining; // source rows
    // Unsorted, the rows here are in the list's order: the span's rows are one stretch of them.
    auto next = sorted ? m_rows.end() : std::lower_bound(m_rows.begin(), m_rows.end(), top);
    for (int s = top; s <= bottom; ++s) {
        bool shown;
        if (!sorted) {
            // next points at the first shown row not yet passed. With m_rows = {2, 5, 9} and a
            // span of 4 to 6, it starts at 5, matches there, and then waits at 9.
            shown = next != m_rows.end() && *next == s;
            next += shown ? 1 : 0;
        } else {
            // Without the filter every source row is shown, which saves a search for each.
            shown = !m_problemsOnly || rowOf(s) >= 0;
        }
        if (!shown) {
            if (accepts(s))
                joining.push_back(s);
        } else if (!accepts(s)) {
            // The search relies on the old ranks still in m_rank, so none of them may be updated
            // within this loop.
            leaving.push_back(rowOf(s));
        } else {
            changed.push_back(s);
            if (sorting() && m_pictures->verdictRank(s) != m_rank[size_t(s)])
                moving.push_back(s);
        }
    }
    // The positions were gathered in source order, which a sorted list does not share, and
    // removeRuns() needs them ascending.
    std::sort(leaving.begin(), leaving.end());
    removeRuns(leaving);

    if (!moving.empty()) {
        // Only rows whose rank changed move; the others are where they belong already.
        moveRows([&] {
            if (moving.size() <= 64) {
                std::vector<int> positions;
                positions.reserve(moving.size());
                for (int s : moving)
                    positions.push_back(rowOf(s));
                // eraseAll() skips positions in ascending order only. They are looked up before
                // the new ranks are stored, while the search still matches m_rows.
                std::sort(positions.begin(), positions.end());
                eraseAll(m_rows, positions);
            } else {
                // With many rows moving, one pass over the rows is quicker than a search for each.
                std::vector<char> moves(size_t(bottom - top + 1), 0);
                for (int s : moving)
                    moves[size_t(s - top)] = 1;
                m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                            [&](int s) { return s >= top && s <= bottom && moves[size_t(s - top)]; }),
                             m_rows.end());
            }
            // The new ranks are stored only once the moving rows are out. The rows left keep their
            // ranks, so they are still in order and can be searched.
            for (int s : moving)
                m_rank[size_t(s)] = m_pictures->verdictRank(s);
            // Sorted this way the rows get non-decreasing places, which insertAll() requires.
            std::stable_sort(moving.begin(), moving.end(), [this](int a, int b) { return before(a, b); });
            std::vector<int> at;
            at.reserve(moving.size());
            for (int s : moving)
                at.push_back(placeOf(s));
            insertAll(m_rows, at, moving);
        });
    }

    if (sorted && changed.size() > 64) {
        // Many changed rows lie spread out among the others: one signal for every row costs
        // less than one for each, and a view repaints only what it shows either way.
        if (!m_rows.empty())
            emit dataChanged(createIndex(0, topLeft.column()), createIndex(int(m_rows.size()) - 1, bottomRight.column()), roles);
    } else if (!changed.empty()) {
        // One signal covers the stretch from the first to the last changed row, unchanged rows
        // between them included: positions 3 and 7 report 3 to 7. The positions are those after
        // the removals and moves above.
        int first = INT_MAX, last = -1;
        for (int s : changed) {
            const int r = rowOf(s);
            first = std::min(first, r);
            last = std::max(last, r);
        }
        if (last >= 0)
            emit dataChanged(createIndex(first, topLeft.column()), createIndex(last, bottomRight.column()), roles);
    }

    if (!joining.empty()) {
        // The ranks have to be in place before the sort and placeOf() below, which compare by
        // them. Unsorted, the joining rows are already in order from the loop.
        if (sorting())
            for (int s : joining)
                m_rank[size_t(s)] = m_pictures->verdictRank(s);
        if (sorted)
            std::stable_sort(joining.begin(), joining.end(), [this](int a, int b) { return before(a, b); });
        std::vector<int> at;
        at.reserve(joining.size());
        // All places refer to the list before any insertion; insertRuns() works from the back, so
        // they stay right.
        for (int s : joining)
            at.push_back(placeOf(s));
        insertRuns(at, joining);
    }
}

// Each run of neighbouring positions is one removal, the last first, so that the positions
// before it still hold.
void ProblemFilter::removeRuns(const std::vector<int> &positions)
{
    // The positions must be ascending and distinct. For {2, 3, 7}, row 7 goes first and then rows
    // 2 to 3 as one removal.
    for (size_t end = positions.size(); end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && positions[begin - 1] + 1 == positions[begin])
            --begin;
        const int first = positions[begin], last = positions[end - 1];
        // rowCount() reads m_rows, so the vector may change only between the begin and end calls.
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        end = begin;
    }
}

// Inserts rows[j] before the row now at at[j]. The rows that go to one place are one insertion,
// and the last place comes first, so that the places before it still hold.
void ProblemFilter::insertRuns(const std::vector<int> &at, const std::vector<int> &rows)
{
    // For at = {1, 1, 4} the third row goes in at 4, then the first two together at 1 to 2. Rows
    // sharing a place keep their given order, so they must already be sorted.
    for (size_t end = at.size(); end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && at[begin - 1] == at[begin])
            --begin;
        const int first = at[begin];
        beginInsertRows({}, first, first + int(end - begin) - 1);
        m_rows.insert(m_rows.begin() + first, rows.begin() + qsizetype(begin), rows.begin() + qsizetype(end));
        endInsertRows();
        end = begin;
    }
}
