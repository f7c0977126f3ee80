#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps a child's distance to the parent's edges that it is anchored to when the parent
// changes size, as a designed form does. A child anchored to both left and right (or top and
// bottom) stretches; one anchored to the right (bottom) alone moves with that edge.
class Anchors : public QObject
{
public:
    // Takes the parent's size and the children's geometry as they are now as the design.
    explicit Anchors(QWidget *parent);

    void anchor(QWidget *child, Qt::Edges edges);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QWidget *child;
        Qt::Edges edges;
        QRect designed;
    };
    void apply();

    QWidget *m_parent;
    QSize m_designed;
    QList<Entry> m_entries;
};
