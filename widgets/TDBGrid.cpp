#include "widgets/TDBGrid.h"

#include <QHeaderView>
#include <QStyleOptionHeader>

#include "models/TDataSource.h"

namespace {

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
    QTableView *m_view;
};

} // namespace

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent)
{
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
    // Keep the selection in the active colour when the grid loses the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

TDBGrid::~TDBGrid()
{
    // The view must let go of the model before the model may go.
    setModel(nullptr);
}

void TDBGrid::setDataSource(std::shared_ptr<TDataSource> dataSource)
{
    std::shared_ptr<TDataSource> previous = std::move(m_dataSource);
    m_dataSource = std::move(dataSource);
    QItemSelectionModel *oldSelection = selectionModel();
    setModel(m_dataSource.get());
    delete oldSelection;
    if (selectionModel()) {
        connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &current, const QModelIndex &prev) {
                    verticalHeader()->viewport()->update();
                    if (current.row() != prev.row())
                        emit currentRowChanged(current.row());
                });
    }
    // Columns as wide as their title and first rows need, within reason; the user resizes.
    horizontalHeader()->setResizeContentsPrecision(kRowsForWidth);
    resizeColumnsToContents();
    for (int c = 0; c < horizontalHeader()->count(); ++c)
        setColumnWidth(c, qBound(kMinColumnWidth, columnWidth(c) + 8, kMaxColumnWidth));
    if (m_dataSource && m_dataSource->rowCount() > 0)
        setCurrentIndex(m_dataSource->index(0, 0));
    emit currentRowChanged(currentRow());
}

int TDBGrid::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}
