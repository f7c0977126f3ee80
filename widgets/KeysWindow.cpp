/*
 * Fills a two-column table from keys() once, on construction, and afterwards only shows or hides
 * the window. toggle() is the way in: it closes an open window, or places it by the parent's
 * present frame and then shows it. The same object serves each time, so its owner can keep one and
 * call toggle() again and again.
 */
#include "widgets/KeysWindow.h"

#include <algorithm>

#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

KeysWindow::KeysWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("keysWindow"));
    setWindowTitle(QStringLiteral("Keys"));
    // Closing must only hide the window: toggle() shows this same object again later.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *table = new QTableWidget(this);
    table->setObjectName(QStringLiteral("keysTable"));
    table->setAccessibleName(QStringLiteral("Keys"));
    // The row count follows the list, so a new pair in keys() needs no change here.
    const auto rows = keys();
    table->setColumnCount(2);
    table->setRowCount(int(rows.size()));
    table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("What it does")});
    for (int r = 0; r < rows.size(); ++r) {
        table->setItem(r, 0, new QTableWidgetItem(rows[r].first));
        table->setItem(r, 1, new QTableWidgetItem(rows[r].second));
    }
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnToContents(0);
    table->setWordWrap(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(table);
    // Wide enough for the longest line, tall enough for every key.
    table->resizeColumnToContents(1);
    // The column widths must be fitted before they are added up. The 12 leaves room for the
    // layout's margins, 4 pixels on either side. Past 900 by 640 the window stops growing and the
    // table scrolls down to the remaining keys.
    const int width = table->columnWidth(0) + table->columnWidth(1) + 2 * table->frameWidth() + 12;
    resize(std::min(900, width), std::min(640, table->verticalHeader()->length() + table->horizontalHeader()->height() + 16));
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    auto *again = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(again, &QShortcut::activated, this, &QWidget::close);
}

// Text for display only: changing a pair here rebinds nothing. F7, for one, is bound where
// PictureListTools makes its actions, so the two must be changed together.
QList<QPair<QString, QString>> KeysWindow::keys()
{
    return {
        {QStringLiteral("Alt+C"), QStringLiteral("Connect")},
        {QStringLiteral("Alt+S, Enter in a field"), QStringLiteral("Show")},
        {QStringLiteral("Escape"), QStringLiteral("Cancels Connect or Show; closes the picture window, the find bar and this window")},
        {QStringLiteral("Down in Servername"), QStringLiteral("The servers used before")},
        {QStringLiteral("Tab, Shift+Tab"), QStringLiteral("The next, the previous control; in a grid the next, previous cell")},
        {QStringLiteral("Ctrl+Tab, Ctrl+Shift+Tab"), QStringLiteral("Leave a grid from any cell")},
        {QStringLiteral("Enter, double click"), QStringLiteral("Open the row's picture at full size")},
        {QStringLiteral("F7"), QStringLiteral("Only the rows whose picture is a problem, or every row again")},
        {QStringLiteral("Shift+F7"), QStringLiteral("Sorted by picture verdict, worst first, or the list's own order")},
        {QStringLiteral("F8, Shift+F8"), QStringLiteral("The next, the previous problem row")},
        {QStringLiteral("Click on a column's header"), QStringLiteral("Sorted by that column; again: the other way; a third time: the list's own order")},
        {QStringLiteral("Ctrl+F"), QStringLiteral("Find a row by its key, name or file name, as you type")},
        {QStringLiteral("F3, Shift+F3"), QStringLiteral("The next, the previous row found")},
        {QStringLiteral("Ctrl+C"), QStringLiteral("Copy the selected row with its verdict")},
        {QStringLiteral("Ctrl+E"), QStringLiteral("Export the picture report (CSV or Excel workbook)")},
        {QStringLiteral("F1"), QStringLiteral("This list of keys")},
    };
}

void KeysWindow::toggle()
{
    if (isVisible()) {
        close();
        return;
    }
    // Beside the main window where the screen has room, else at the screen's right edge, over
    // as little of the main window as can be.
    if (QWidget *main = parentWidget()) {
        const QRect frame = main->frameGeometry();
        QPoint at(frame.right() + 8, frame.top());
        // On a screen from 0 to 1919, a main window ending at 1099 puts a window 600 wide at 1107,
        // where it fits. One ending at 1599 would put it at 1607 and past the edge, so it moves
        // back to 1919 - 600 = 1319. The screen's left edge is the lower limit, so a window wider
        // than the screen still shows its first column.
        if (const QScreen *screen = main->screen(); screen && at.x() + width() > screen->availableGeometry().right())
            at.setX(std::max(screen->availableGeometry().left(), screen->availableGeometry().right() - width()));
        move(at);
    }
    // Shown after the move, so that it does not appear at its old place first.
    show();
    raise();
}
