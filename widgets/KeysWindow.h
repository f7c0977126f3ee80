#pragma once

#include <QWidget>

// The window's keys at a glance (F1): a small window of its own beside the main one, which
// goes on taking input meanwhile. Escape or F1 again closes it.
class KeysWindow : public QWidget
{
    Q_OBJECT
public:
    explicit KeysWindow(QWidget *parent);

    // The keys and what each does, in the order shown.
    static QList<QPair<QString, QString>> keys();
    // Shows it beside its parent, or closes it when it is open already.
    void toggle();
};
