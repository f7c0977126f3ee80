/*
 * Each layout is computed afresh from the designed rectangles and the parent's growth since
 * construction, so repeated resizes accumulate no error.
 */
#include "widgets/Anchors.h"

#include <QEvent>
#include <QWidget>

Anchors::Anchors(QWidget *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_designed(parent->size())
{
    parent->installEventFilter(this);
}

void Anchors::anchor(QWidget *child, Qt::Edges edges)
{
    // The child's present geometry is paired with the parent's size at construction, so anchor
    // before the parent is resized.
    m_entries.append({child, edges, child->geometry()});
    apply();
}

bool Anchors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parent && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

void Anchors::apply()
{
    const int dw = m_parent->width() - m_designed.width();
    const int dh = m_parent->height() - m_designed.height();
    for (const Entry &e : std::as_const(m_entries)) {
        QRect r = e.designed;
        if (e.edges & Qt::RightEdge) {
            // With the parent 50 wider, a 100 wide child at left 10 becomes 150 wide if anchored
            // to both sides, or moves to left 60.
            if (e.edges & Qt::LeftEdge)
                r.setWidth(qMax(0, r.width() + dw));
            else
                r.moveLeft(r.left() + dw);
        }
        if (e.edges & Qt::BottomEdge) {
            if (e.edges & Qt::TopEdge)
                r.setHeight(qMax(0, r.height() + dh));
            else
                r.moveTop(r.top() + dh);
        }
        e.child->setGeometry(r);
    }
}
