/*
 * Gives a picture grid its commands: actions with shortcuts, a context menu, the find bar, a mark
 * in the corner and the export of a report. The grid holds the state of the view. Checkable
 * actions call its setters, and its viewChanged signal runs update(), which copies that state back
 * into the checks, the enabled flags, the mark and the tool tip. An export goes from
 * exportReport() through the dialog's signal to exportReportTo() and ends in a callback, which may
 * find this object already gone.
 */
#include "widgets/PictureListTools.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QStandardPaths>
#include <QToolTip>

#include "pictures/XlsxReport.h"

#include "models/PictureDataSource.h"
#include "models/ProblemFilter.h"
#include "widgets/Dialogs.h"
#include "widgets/GridFind.h"
#include "widgets/TDBGrid.h"

namespace {

// Drawn over the grid's top-left corner while the rows shown are not the whole list in its
// order: a funnel for the filter, an arrow for the sort.
class CornerMark : public QWidget
{
public:
    explicit CornerMark(QWidget *corner)
        : QWidget(corner)
    {
        // The mark covers the whole corner button, so clicks have to pass through it to the
        // button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // No layout manages the mark; following the button's resize events is what keeps it the
        // same size.
        corner->installEventFilter(this);
        setGeometry(corner->rect());
    }
    void set(bool filtered, bool sorted)
    {
        m_filtered = filtered;
        m_sorted = sorted;
        setVisible(filtered || sorted);
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // The event is only observed: returning true would keep the resize from the button itself.
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = palette().color(QPalette::Highlight);
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // The filter wins when both are on, so a filtered and sorted list shows the funnel alone;
        // the tool tip from viewText() names both.
        if (m_filtered) {
            // A funnel: wide at the top, a stem below.
            const double w = r.width(), top = r.top() + r.height() * 0.2;
            // Points are fractions of the button's size. On a button of 23 by 23 the inset leaves
            // 20 by 20 from 1.5: the rim lies at 5.5, the stem runs from x 9.5 to 13.5, and its
            // foot slants from 19.5 on the left to 17.5 on the right.
            const QPointF funnel[] = {{r.left(), top},
                                      {r.right(), top},
                                      {r.left() + w * 0.6, top + r.height() * 0.35},
                                      {r.left() + w * 0.6, top + r.height() * 0.6},
                                      {r.left() + w * 0.4, top + r.height() * 0.7},
                                      {r.left() + w * 0.4, top + r.height() * 0.35}};
            p.drawPolygon(funnel, 6);
        } else {
            // An arrow down: worst first.
            const double cx = r.center().x(), w = r.width();
            // On the same 23 by 23 button the shaft is 6 wide around x 11.5, the head begins at y
            // 12.5 and the tip is at 19.5.
            const QPointF arrow[] = {{cx - w * 0.15, r.top() + r.height() * 0.2},
                                     {cx + w * 0.15, r.top() + r.height() * 0.2},
                                     {cx + w * 0.15, r.top() + r.height() * 0.55},
                                     {r.right(), r.top() + r.height() * 0.55},
                                     {cx, r.bottom() - r.height() * 0.1},
                                     {r.left(), r.top() + r.height() * 0.55},
                                     {cx - w * 0.15, r.top() + r.height() * 0.55}};
            p.drawPolygon(arrow, 7);
        }
    }

private:
    bool m_filtered = false;
    bool m_sorted = false;
};

QAction *action(QObject *parent, const char *name, const QString &text, const QKeySequence &keys, bool checkable = false)
{
    auto *a = new QAction(text, parent);
    a->setObjectName(QLatin1String(name));
    a->setShortcut(keys);
    // The key works only while the focus is in a widget the action was added to or in one of its
    // children, so two grids in one window can use the same keys. The action does nothing by key
    // until it is added to the grid.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    a->setCheckable(checkable);
    return a;
}

} // namespace

PictureListTools::PictureListTools(TDBGrid *grid, const QString &reportName)
    : QObject(grid)
    , m_grid(grid)
    , m_reportName(reportName)
{
    m_problemsOnly = action(this, "actProblemsOnly", QStringLiteral("Show only problem pictures"), Qt::Key_F7, true);
    m_sort = action(this, "actSortByVerdict", QStringLiteral("Sort by picture verdict"), Qt::SHIFT | Qt::Key_F7, true);
    m_next = action(this, "actNextProblem", QStringLiteral("Next problem"), Qt::Key_F8);
    m_previous = action(this, "actPreviousProblem", QStringLiteral("Previous problem"), Qt::SHIFT | Qt::Key_F8);
    m_copy = action(this, "actCopyRows", QStringLiteral("Copy rows with verdict"), QKeySequence::Copy);
    m_export = action(this, "actExportReport", QStringLiteral("Export picture report…"), Qt::CTRL | Qt::Key_E);
    m_find = action(this, "actFind", QStringLiteral("Find…"), Qt::CTRL | Qt::Key_F);
    m_findNext = action(this, "actFindNext", QStringLiteral("Find next"), Qt::Key_F3);
    m_findPrevious = action(this, "actFindPrevious", QStringLiteral("Find previous"), Qt::SHIFT | Qt::Key_F3);
    for (QAction *a : {m_problemsOnly, m_sort, m_next, m_previous, m_copy, m_export, m_find, m_findNext, m_findPrevious})
        grid->addAction(a);
    m_findBar = new GridFind(grid);
    connect(m_find, &QAction::triggered, m_findBar, &GridFind::open);
    connect(m_findNext, &QAction::triggered, m_findBar, [this] { m_findBar->step(1); });
    connect(m_findPrevious, &QAction::triggered, m_findBar, [this] { m_findBar->step(-1); });

    // Checkable actions are connected by toggled, which carries the new state to the grid. It also
    // fires on setChecked(), which is why update() blocks it.
    connect(m_problemsOnly, &QAction::toggled, grid, &TDBGrid::setProblemsOnly);
    connect(m_sort, &QAction::toggled, grid, &TDBGrid::setSortedByVerdict);
    connect(m_next, &QAction::triggered, grid, [grid] { grid->goToProblem(1); });
    connect(m_previous, &QAction::triggered, grid, [grid] { grid->goToProblem(-1); });
    connect(m_copy, &QAction::triggered, this, &PictureListTools::copyRows);
    connect(m_export, &QAction::triggered, this, &PictureListTools::exportReport);
    connect(grid, &TDBGrid::viewChanged, this, &PictureListTools::update);

    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) { showMenu(pos); });

    // Direct children only: a wider search could return a button from deeper down, such as the
    // clear button in the find bar's field. A grid without such a button gets no mark, and
    // update() passes over it.
    if (auto *corner = grid->findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        m_mark = new CornerMark(corner);
    // Sets the first state, as no viewChanged need have come yet.
    update();
}

void PictureListTools::update()
{
    // The filter and its picture source can both be missing, for instance before a list is loaded;
    // the picture commands are then disabled and their shortcuts with them.
    PictureDataSource *pictures = m_grid->filter() ? m_grid->filter()->pictureSource() : nullptr;
    const bool hasPictures = pictures && pictures->pictureColumn() >= 0;
    for (QAction *a : {m_problemsOnly, m_sort, m_next, m_previous})
        a->setEnabled(hasPictures);
    m_export->setEnabled(hasPictures);
    // Copy and find need rows but no picture column, so a data source is enough for them.
    m_copy->setEnabled(m_grid->dataSource() != nullptr);
    for (QAction *a : {m_find, m_findNext, m_findPrevious})
        a->setEnabled(m_grid->dataSource() != nullptr);
    {
        // Without the blockers setChecked() would emit toggled and call the grid's setters again
        // from inside the grid's own signal.
        const QSignalBlocker b1(m_problemsOnly), b2(m_sort);
        m_problemsOnly->setChecked(m_grid->problemsOnly());
        m_sort->setChecked(m_grid->sortedByVerdict());
    }
    if (m_mark) {
        // The constructor puts nothing but a CornerMark here. The class has no Q_OBJECT, so
        // qobject_cast could not be used on it.
        static_cast<CornerMark *>(m_mark.data())->set(m_grid->problemsOnly(), m_grid->sortedByVerdict());
        m_mark->parentWidget()->setToolTip(viewText());
        m_mark->parentWidget()->setAccessibleDescription(viewText());
    }
}

// One line for each way the view differs from the plain list, with the key or click that undoes or
// changes it. With no difference the result is empty, which also removes the corner's tool tip.
QString PictureListTools::viewText() const
{
    QStringList parts;
    if (m_grid->problemsOnly()) {
        // The grid's model holds the filtered rows, so its row count is the number of problems
        // shown.
        const int shown = m_grid->model() ? m_grid->model()->rowCount() : 0;
        parts << QStringLiteral("Showing only the %1 rows whose picture is a problem (F7 shows every row)")
                     .arg(QLocale::c().toString(shown));
    }
    if (m_grid->sortedByVerdict())
        parts << QStringLiteral("Sorted by picture verdict, worst first (Shift+F7 for the list's own order)");
    if (m_grid->sortColumn() >= 0 && m_grid->model()) {
        const QString column = m_grid->model()->headerData(m_grid->sortColumn(), Qt::Horizontal).toString();
        parts << (m_grid->sortOrder() == Qt::AscendingOrder
                      ? QStringLiteral("Sorted by %1, lowest first (click its header again for highest first)").arg(column)
                      : QStringLiteral("Sorted by %1, highest first (click its header again for the list's own order)").arg(column));
    }
    return parts.join(QLatin1Char('\n'));
}

QString PictureListTools::lastExportText() const
{
    // Stays empty until a report has been written. A later failure leaves the last success in
    // place, as only a success sets the path and time.
    if (m_lastExport.isEmpty())
        return {};
    // Both values go in with one arg() call: a path with "%2" in it, as in "100%2.csv", would have
    // that part replaced by the time if the calls were chained.
    return QStringLiteral("Picture report written to \"%1\" at %2")
        .arg(QDir::toNativeSeparators(m_lastExport), m_lastExportTime.toString(QStringLiteral("HH:mm:ss")));
}

// Returns while the menu is still open. The menu deletes itself when closed, so a caller must not
// hold on to the pointer. It uses the same actions as the shortcuts, so checks and enabled states
// agree.
QMenu *PictureListTools::showMenu(const QPoint &pos)
{
    auto *menu = new QMenu(m_grid);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(m_problemsOnly);
    menu->addAction(m_sort);
    menu->addSeparator();
    menu->addAction(m_next);
    menu->addAction(m_previous);
    menu->addSeparator();
    menu->addAction(m_copy);
    menu->addAction(m_export);
    menu->addSeparator();
    menu->addAction(m_find);
    menu->addAction(m_findNext);
    menu->addAction(m_findPrevious);
    // Not exec(): the menu runs in the window's own event loop.
    menu->popup(m_grid->viewport()->mapToGlobal(pos));
    return menu;
}

void PictureListTools::copyRows()
{
    const std::shared_ptr<TDataSource> source = m_grid->dataSource();
    // `source` keeps the data source alive while the raw pointer is in use. With another kind of
    // source, or nothing selected, the clipboard keeps what it had.
    auto *pictures = qobject_cast<PictureDataSource *>(source.get());
    if (!pictures)
        return;
    const std::vector<int> rows = m_grid->selectedSourceRows();
    if (rows.empty())
        return;
    QApplication::clipboard()->setText(pictures->tabSeparated(rows));
}

void PictureListTools::exportReport()
{
    auto *dialog = new QFileDialog(m_grid->window(), QStringLiteral("Export picture report"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("reportDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString csv = QStringLiteral("CSV files (*.csv)"), workbook = QStringLiteral("Excel workbook (*.xlsx)");
    dialog->setNameFilters({csv, workbook});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // Choosing a type gives the file name chosen so far that type's extension, and a name typed
    // without one gets it too. What is written, CSV or a workbook, follows the name's extension.
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, workbook](const QString &filter) {
        const bool book = filter == workbook;
        // Set before the name is looked at, so a name typed later also gets the new type's
        // extension.
        dialog->setDefaultSuffix(book ? QStringLiteral("xlsx") : QStringLiteral("csv"));
        const QStringList chosen = dialog->selectedFiles();
        if (!chosen.isEmpty()) {
            const QFileInfo file(chosen.first());
            // With no name chosen the dialog can report its folder instead, and a folder's name
            // must not become the file's. "list.may.csv" turns into "list.may.xlsx", as only the
            // last extension is taken off.
            if (!file.isDir())
                dialog->selectFile(file.completeBaseName() + (book ? QStringLiteral(".xlsx") : QStringLiteral(".csv")));
        }
    });
    // The documents folder where there is one, else the home folder: never one that is not there.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(QDir(folder).filePath(m_reportName));
    // Sent only when the dialog is accepted, so cancelling writes nothing.
    connect(dialog, &QFileDialog::fileSelected, this, &PictureListTools::exportReportTo);
    // Not exec(): the dialog runs in the window's own event loop.
    dialog->open();
}

void PictureListTools::exportReportTo(const QString &path)
{
    const std::shared_ptr<TDataSource> source = m_grid->dataSource();
    auto *pictures = qobject_cast<PictureDataSource *>(source.get());
    if (!pictures || path.isEmpty())
        return;
    // The callback can come after the grid, and this object with it, has been destroyed; the
    // guarded pointer is then null. A failure is still reported in that case, over the active
    // window.
    QPointer<PictureListTools> self(this);
    pictures->writeReport(path, [self, path](bool ok, const QString &error) {
        if (!ok) {
            // Without waiting, as the commands' boxes: the window goes on while it is open.
            openMessageDlg(QStringLiteral("Cannot write the picture report to \"%1\": %2").arg(path, error), TMsgDlgType::mtError,
                           self ? self->m_grid->window() : QApplication::activeWindow());
        }
        if (!self)
            return;
        if (ok) {
            // Stored before the signals below, so that their receivers already get the new text
            // from lastExportText().
            self->m_lastExport = path;
            self->m_lastExportTime = QDateTime::currentDateTime();
            // Confirmed in a tool tip where the user is looking, with no box to close.
            QToolTip::showText(self->m_grid->mapToGlobal(QPoint(0, self->m_grid->height())), self->lastExportText(),
                               self->m_grid);
        }
        emit self->reportWritten(path, ok);
        // Lets whatever listens to the view refresh itself after an export. The find bar keeps its
        // matches through this, since the data set has not changed.
        emit self->m_grid->viewChanged();
    });
}
