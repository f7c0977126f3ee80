#pragma once

#include <QPointer>
#include <QWidget>

// Shows the hourglass for as long as the object lives and puts the default cursor back however
// the scope is left, an exception included.
class BusyCursor
{
public:
    // For the whole screen.
    BusyCursor();
    // Over one window only, and the pointer with a small hourglass: the window is busy, the
    // rest of the desktop is not.
    explicit BusyCursor(QWidget *window);
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    QPointer<QWidget> m_window;
    bool m_screen = false;
};
