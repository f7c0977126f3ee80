/*
 * Sets a cursor on construction and undoes it on destruction; screen-wide objects nest, since Qt
 * keeps override cursors on a stack.
 */
#include "widgets/BusyCursor.h"

#include <QApplication>

BusyCursor::BusyCursor()
    : m_screen(true)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::BusyCursor(QWidget *window)
    : m_window(window)
{
    if (m_window)
        m_window->setCursor(Qt::BusyCursor);
}

BusyCursor::~BusyCursor()
{
    if (m_screen)
        QApplication::restoreOverrideCursor();
    else if (m_window)
        m_window->unsetCursor();
}
