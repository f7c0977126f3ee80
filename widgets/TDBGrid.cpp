/*
 * Shows a data source's rows through a ProblemFilter, which hides, reorders and maps them, so a
 * row on screen and a source row are different numbers; sourceRow() translates. A click on a title
 * asks for a column's ranks, computed once per column on a worker, kept in m_ranks and then handed
 * to the filter as an order. Scrolling, resizing and changes in the filter lead, gathered into one
 * call, to telling the data source which rows are in view. The filter refers to the data source,
 * so it has to be detached from the view and deleted before that source is released.
 */
#include "widgets/TDBGrid.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QToolTip>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTimer>

#include "exec/Executor.h"
#include "models/ColumnOrder.h"
#include "models/Contrast.h"
#include "models/PictureDataSource.h"
#include "models/ProblemFilter.h"
#include "models/TDataSource.h"

namespace {

// Bounds how many rows are measured for a column's width, so a long list opens without measuring
// all of it.
constexpr int kRowsForWidth = 50;
constexpr int kMinColumnWidth = 40;
constexpr int kMaxColumnWidth = 260;

// The indicator column: a triangle beside the current record.
class IndicatorHeader : public QHeaderView
{
public:
    explicit IndicatorHeader(QTableView *view)
        : QHeaderView(Qt::Vertical, view)
        , m_view(view)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(false);
        setHighlightSections(false);
        setFixedWidth(12);
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        // Builds the section without the base class's painting, which would put the model's header
        // text there; except beside the current record, the text stays empty.
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logicalIndex;
        opt.textAlignment = Qt::AlignCenter;
        const QModelIndex current = m_view->currentIndex();
        if (current.isValid() && current.row() == logicalIndex)
            opt.text = QString(QChar(0x25B8));
        style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    }

private:
    // Not owned. The view is this header's parent, so it outlives the header's use of it.
    QTableView *m_view;
};

} // namespace

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent)
{
    // The view takes ownership of the header. Later lines style it through verticalHeader(), so it
    // goes in first.
    setVerticalHeader(new IndicatorHeader(this));
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setAlternatingRowColors(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setDefaultSectionSize(100);
    // The arrow appears only while a column sort is asked for; sorting runs through
    // headerClicked(), not the view's built-in sorting.
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::headerClicked);
    applySelectionColours();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDBGrid::rowsShownLater);
}

void TDBGrid::applySelectionColours()
{
    // The selection in the active colour also when the grid loses the focus, dark or light
    // enough for its text to read.
    const QPalette from = QApplication::palette(this);
    // Starts from the application's palette, not the grid's own, so a repeated call adjusts the
    // original colours rather than its earlier result.
    const QColor text = from.color(QPalette::Active, QPalette::HighlightedText);
    const QColor highlight = contrast::readable(from.color(QPalette::Active, QPalette::Highlight), text);
    QPalette p = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Highlight, highlight);
        p.setColor(group, QPalette::HighlightedText, text);
    }
    setPalette(p);
}

void TDBGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    // Not PaletteChange: setPalette() in applySelectionColours() raises that one itself, and
    // reacting to it would call back without end.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applySelectionColours();
}

// True also when there is no model, no cell or no current one, so that Tab leaves an empty grid
// instead of being caught in it.
bool TDBGrid::atEdge(bool next) const
{
    const QAbstractItemModel *m = model();
    const QModelIndex current = currentIndex();
    if (!m || m->rowCount() == 0 || m->columnCount() == 0 || !current.isValid())
        return true;
    if (next)
        return current.row() == m->rowCount() - 1 && current.column() == m->columnCount() - 1;
    return current.row() == 0 && current.column() == 0;
}

bool TDBGrid::focusNextPrevChild(bool next)
{
    // From cell to cell inside, without wrapping round at the ends.
    if (tabKeyNavigation() && !atEdge(next))
        return QTableView::focusNextPrevChild(next);
    // Skips the item view's version, which would turn Tab into a cell move, and passes the focus
    // to the neighbouring widget.
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Ctrl+Tab leaves the grid from any cell. With Shift held the key may arrive as Backtab or as
    // Tab with the modifier, and both go backwards.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (event->modifiers() & Qt::ControlModifier)) {
        const bool next = key == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier);
        QAbstractScrollArea::focusNextPrevChild(next);
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
        // Handled here and not passed on, so Enter on a record does nothing besides this signal.
        emit openRequested(currentIndex());
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (!hasFocus())
        return;
    // The focus frame, drawn along the edges of the cells' area.
    QPainter p(viewport());
    const QColor edge = contrast::readable(palette().color(QPalette::Active, QPalette::Highlight),
                                           palette().color(QPalette::Base), 3.0);
    p.setPen(QPen(edge, 2));
    p.setBrush(Qt::NoBrush);
    // A pen 2 wide straddles its line, so the rectangle is moved in by 1 to keep the frame whole
    // inside the viewport.
    p.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
    // And the cell that Tab has reached, inside the selected row.
    const QRect cell = visualRect(currentIndex());
    if (cell.isValid()) {
        p.setPen(QPen(palette().color(QPalette::Active, QPalette::HighlightedText), 1, Qt::DotLine));
        p.drawRect(cell.adjusted(1, 1, -2, -2));
    }
}

void TDBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // The frame runs along all four edges, so the whole viewport is repainted, not just the
    // current cell.
    viewport()->update();
}

void TDBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void TDBGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Scrolling moves the drawn edges with the cells.
    if (hasFocus())
        viewport()->update();
}

TDBGrid::~TDBGrid()
{
    // Raises the stop flag, so a running job learns that its ranks are no longer wanted.
    stopSortJob();
    // The view must let go of the model, and the filter of the data source, before they may go.
    setModel(nullptr);
    // As a child, the filter would otherwise be deleted by the QObject base, after the member
    // m_dataSource had already let go of its source.
    delete m_filter;
}

// Moves the grid to another list, or to none when `dataSource` is null. Problems-only and verdict
// order carry over to the new filter; a column sort does not, as its ranks belong to the old rows.
void TDBGrid::setDataSource(std::shared_ptr<TDataSource> dataSource)
{
    // Keeps the old source alive until the end of this method, past the deletion of the old filter
    // that refers to it.
    std::shared_ptr<TDataSource> previous = std::move(m_dataSource);
    m_dataSource = std::move(dataSource);
    // A new list is shown in its own order.
    stopSortJob();
    m_ranks.clear();
    m_sortColumn = -1;
    horizontalHeader()->setSortIndicatorShown(false);
    // Setting a model gives the view a new selection model and leaves the old one to the caller,
    // so it is remembered here and deleted after the switch.
    QItemSelectionModel *oldSelection = selectionModel();
    ProblemFilter *oldFilter = m_filter;
    m_filter = nullptr;
    if (m_dataSource) {
        m_filter = new ProblemFilter(this);
        m_filter->setDataSource(m_dataSource.get());
        m_filter->setProblemsOnly(m_problemsOnly);
        m_filter->setSortedByVerdict(m_sortedByVerdict);
        connect(m_filter, &QAbstractItemModel::layoutChanged, this, &TDBGrid::rowsShownLater);
        connect(m_filter, &QAbstractItemModel::modelReset, this, &TDBGrid::rowsShownLater);
        connect(m_filter, &QAbstractItemModel::rowsInserted, this, &TDBGrid::rowsShownLater);
        connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &TDBGrid::rowsShownLater);
        connect(m_filter, &QAbstractItemModel::modelReset, this, [this] {
            // The data source's rows changed under the sort: its ranks are gone.
            if (m_sortColumn >= 0 && m_filter->sortColumn() < 0 && !m_sortJob) {
                m_ranks.clear();
                clearColumnSort();
            }
        });
    }
    // The old filter is deleted only after this, when the view no longer uses it.
    setModel(m_filter);
    delete oldSelection;
    delete oldFilter;
    // Columns as wide as their title and first rows need, within reason; the user resizes.
    horizontalHeader()->setResizeContentsPrecision(kRowsForWidth);
    resizeColumnsToContents();
    // Some air is added, then the width is bounded: 20 becomes 28 and is raised to 40, 100 becomes
    // 108, 300 becomes 308 and is cut to 260.
    for (int c = 0; c < horizontalHeader()->count(); ++c)
        setColumnWidth(c, qBound(kMinColumnWidth, columnWidth(c) + 8, kMaxColumnWidth));
    if (m_filter && m_filter->rowCount() > 0)
        setCurrentIndex(m_filter->index(0, 0));
    emit currentRowChanged(currentRow());
    emit viewChanged();
    rowsShownLater();
}

void TDBGrid::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    if (selectionModel()) {
        // Each model brings a new selection model, so the connection has to be made again every
        // time.
        connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &current, const QModelIndex &prev) {
                    // Repainted even when only the column changed; the triangle is drawn from the
                    // current index, and nothing else here refreshes that header.
                    verticalHeader()->viewport()->update();
                    if (current.row() != prev.row())
                        emit currentRowChanged(current.row());
                });
    }
    // Whatever was current belonged to the model before.
    emit currentRowChanged(currentRow());
}

int TDBGrid::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

// -1 stands for no row, both as input and as result, so the outcome of currentRow() can be passed
// in unchecked.
int TDBGrid::sourceRow(int row) const
{
    return m_filter && row >= 0 ? m_filter->sourceRow(row) : -1;
}

std::vector<int> TDBGrid::selectedSourceRows() const
{
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    QModelIndexList selected = selectionModel()->selectedRows();
    // selectedRows() promises no order. Sorted by the row on screen, before translation, so the
    // caller gets the records as the user sees them.
    std::sort(selected.begin(), selected.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &i : selected)
        rows.push_back(sourceRow(i.row()));
    // Without a selection the current record counts as selected.
    if (rows.empty() && currentRow() >= 0)
        rows.push_back(sourceRow(currentRow()));
    return rows;
}

void TDBGrid::setProblemsOnly(bool on)
{
    if (on == m_problemsOnly)
        return;
    // Remembered even without a list; setDataSource() hands it to the next filter.
    m_problemsOnly = on;
    if (m_filter)
        m_filter->setProblemsOnly(on);
    // Rows above the current one may have come or gone, so it is brought back into view.
    if (currentRow() >= 0)
        scrollTo(currentIndex());
    emit viewChanged();
}

void TDBGrid::setSortedByVerdict(bool on)
{
    if (on == m_sortedByVerdict)
        return;
    m_sortedByVerdict = on;
    if (m_filter)
        m_filter->setSortedByVerdict(on);
    if (currentRow() >= 0)
        scrollTo(currentIndex());
    emit viewChanged();
}

// Walks from the current row in steps of `step` and does not wrap: from row 4 of 100 with +1 it
// tries 5 to 99. With no current row, currentRow() is -1 and +1 starts at row 0. A step of 0 would
// never end the loop, so it is kept out.
bool TDBGrid::goToProblem(int step)
{
    PictureDataSource *pictures = m_filter ? m_filter->pictureSource() : nullptr;
    if (pictures && step != 0) {
        const int rows = m_filter->rowCount();
        for (int r = currentRow() + step; r >= 0 && r < rows; r += step) {
            if (pictures->isProblem(m_filter->sourceRow(r))) {
                // Stays in the current column; without a current cell that is -1, and column 0 is
                // taken.
                setCurrentIndex(m_filter->index(r, qMax(0, currentIndex().column())));
                scrollTo(currentIndex());
                return true;
            }
        }
    }
    QApplication::beep();
    // Said where the user looks, without a box to close.
    const QRect cell = visualRect(currentIndex());
    const QPoint at = viewport()->mapToGlobal(cell.isValid() ? cell.bottomLeft() : viewport()->rect().center());
    QToolTip::showText(at, step > 0 ? QStringLiteral("No further problem row below this one")
                                    : QStringLiteral("No further problem row above this one"),
                       viewport());
    return false;
}

// Clicks on one title go through ascending, descending and the list's own order; a click on
// another title starts there with ascending.
void TDBGrid::headerClicked(int column)
{
    if (!m_filter || column < 0 || column >= m_filter->columnCount())
        return;
    if (column != m_sortColumn)
        sortByColumn(column, Qt::AscendingOrder);
    else if (m_sortOrder == Qt::AscendingOrder)
        sortByColumn(column, Qt::DescendingOrder);
    else
        clearColumnSort();
}

// m_ranks is kept, so sorting by the same column again needs no new job.
void TDBGrid::clearColumnSort()
{
    stopSortJob();
    m_sortColumn = -1;
    horizontalHeader()->setSortIndicatorShown(false);
    if (m_filter)
        m_filter->setColumnOrder(-1, Qt::AscendingOrder, {});
    if (currentRow() >= 0)
        scrollTo(currentIndex());
    emit viewChanged();
    emit columnSortApplied();
}

void TDBGrid::sortByColumn(int column, Qt::SortOrder order)
{
    if (!m_filter || !m_dataSource || column < 0 || column >= m_filter->columnCount())
        return;
    // Work for another column is abandoned; a job for this same column goes on, since its ranks
    // serve both directions.
    if (column != m_sortColumn)
        stopSortJob();
    m_sortColumn = column;
    m_sortOrder = order;
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, order);
    if (m_ranks.count(column)) {
        applyColumnSort();
        return;
    }
    if (m_sortJob)
        return; // the order comes, and goes in the direction asked last
    const std::shared_ptr<RowSet> rows = m_dataSource->dataSet();
    if (!rows)
        return;
    // Shared between grid, worker and result handler, so it lives as long as any of them needs it,
    // and its address identifies this one job.
    auto stop = std::make_shared<std::atomic_bool>(false);
    m_sortJob = stop;
    exec::run(
        exec::Lane::Work, this,
        [rows, column, stop] { return std::make_shared<const std::vector<int>>(columnorder::ranks(*rows, column, stop.get())); },
        [this, rows, column, stop](QFuture<std::shared_ptr<const std::vector<int>>> ranks) {
            // Drops the result of a job that was stopped or has been replaced by a newer one.
            if (m_sortJob != stop || stop->load())
                return;
            m_sortJob.reset();
            // The ranks describe the row set the job started with; for another one they would
            // order the wrong records.
            if (!m_dataSource || m_dataSource->dataSet() != rows)
                return;
            m_ranks[column] = ranks.result();
            if (m_sortColumn == column)
                applyColumnSort();
        });
    emit viewChanged();
}

// Uses m_sortOrder as it is now, so a direction changed while the job ran takes effect without
// ranking again.
void TDBGrid::applyColumnSort()
{
    const auto found = m_ranks.find(m_sortColumn);
    if (!m_filter || found == m_ranks.end())
        return;
    // A layout change: the current record stays current at its new row, the picture view with it.
    m_filter->setColumnOrder(m_sortColumn, m_sortOrder, *found->second);
    if (currentRow() >= 0)
        scrollTo(currentIndex());
    emit viewChanged();
    emit columnSortApplied();
}

// Does not wait for the worker: it raises the flag the job was given and forgets it, and the
// result handler then discards whatever still arrives.
void TDBGrid::stopSortJob()
{
    if (m_sortJob)
        m_sortJob->store(true);
    m_sortJob.reset();
}

void TDBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    rowsShownLater();
}

// Many changes in a row give one report, from the event loop. The filter's signals are connected
// before the view's own, so reporting at once could read row positions the view has not updated
// yet.
void TDBGrid::rowsShownLater()
{
    if (m_rowsShownPending)
        return;
    m_rowsShownPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the report, so a change caused by it can schedule another.
        m_rowsShownPending = false;
        tellRowsShown();
    });
}

// The rows on screen and a screenful below them, where the user is about to look.
void TDBGrid::tellRowsShown()
{
    if (!m_dataSource || !m_filter || m_filter->rowCount() == 0)
        return;
    // rowAt() gives -1 where there is no row. At the bottom that means the rows end above the
    // edge, so the last row is taken.
    const int first = qMax(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0)
        last = m_filter->rowCount() - 1;
    // Rows 10 to 29 on screen are 20, so the range runs to 49; in a list of 35 rows it stops at
    // 34.
    last = qMin(m_filter->rowCount() - 1, last + (last - first + 1));
    std::vector<int> rows;
    rows.reserve(size_t(last - first + 1));
    for (int r = first; r <= last; ++r)
        rows.push_back(m_filter->sourceRow(r));
    m_dataSource->rowsShown(rows);
}
