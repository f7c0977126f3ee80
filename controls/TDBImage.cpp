#include "controls/TDBImage.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "controls/PictureDataSource.h"
#include "controls/PictureWindow.h"
#include "controls/TDBGrid.h"
#include "db/TADODataSet.h"

using pictures::State;

TDBImage::TDBImage(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
}

void TDBImage::follow(TDBGrid *grid)
{
    if (m_grid)
        disconnect(m_grid, nullptr, this, nullptr);
    m_grid = grid;
    if (!grid)
        return;
    connect(grid, &TDBGrid::currentRowChanged, this, &TDBImage::showRow);
    connect(grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) { openRow(index.row()); });
    showRow(grid->currentRow());
}

void TDBImage::showRow(int row)
{
    m_row = row;
    const auto source = m_grid ? std::dynamic_pointer_cast<PictureDataSource>(m_grid->dataSource()) : nullptr;
    if (!source || row < 0 || row >= source->rowCount() || source->pictureColumn() < 0) {
        clear();
        return;
    }
    showPicture(source->pictureBytes(row), source->pictureIsNull(row));
    // The header looked right but the pixels did not decode: the grid should say so as well.
    if (m_decoded.info.state == State::Damaged && source->info(row).state == State::Fine)
        source->noteDamaged(row, m_decoded.info.problem);
}

void TDBImage::showPicture(const QByteArray &bytes, bool isNull)
{
    m_has = true;
    m_bytes = bytes;
    m_null = isNull;
    m_decodedFor = QSize();
    decodeForSize();
    // Drawn now, not on the next pass of the event loop, so that walking the list with the
    // keys never shows the previous record's picture beside the new row.
    repaint();
}

void TDBImage::clear()
{
    m_has = false;
    m_bytes = QByteArray();
    m_null = true;
    m_decodedFor = QSize();
    m_decoded = {};
    setToolTip(QString());
    update();
}

void TDBImage::decodeForSize()
{
    if (!m_has)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize bounds = (QSizeF(contentsRect().size()) * ratio).toSize();
    if (bounds == m_decodedFor)
        return;
    m_decodedFor = bounds;
    m_decoded = pictures::decode(m_bytes, m_null, bounds.expandedTo(QSize(1, 1)));
    QString tip = pictures::detailText(m_decoded.info);
    if (m_decoded.tooLarge)
        tip += QStringLiteral("; ") + m_decoded.info.problem;
    if (m_decoded.info.state != State::Null && m_decoded.info.state != State::Empty)
        tip += QStringLiteral("\nDouble-click to open it in a window of its own");
    setToolTip(tip);
}

QString TDBImage::message() const
{
    if (!m_has)
        return {};
    if (m_decoded.info.state == State::Fine)
        return m_decoded.tooLarge ? QStringLiteral("Too large to show") : QString();
    return pictures::summaryText(m_decoded.info);
}

QRect TDBImage::pictureRect() const
{
    if (m_decoded.image.isNull())
        return {};
    const QRect area = contentsRect();
    const QSize size = (QSizeF(m_decoded.image.size()) / m_decoded.image.devicePixelRatio() / devicePixelRatioF())
                           .toSize()
                           .scaled(area.size(), Qt::KeepAspectRatio)
                           .expandedTo(QSize(1, 1));
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

void TDBImage::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (!m_has)
        return;
    QPainter p(this);
    if (!m_decoded.image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pictureRect(), m_decoded.image);
        return;
    }
    const State s = m_decoded.info.state;
    p.setPen(s == State::Damaged || s == State::NotPicture ? QColor(0xb0, 0x00, 0x20) : palette().color(QPalette::PlaceholderText));
    p.drawText(contentsRect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, message());
}

void TDBImage::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    decodeForSize();
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_has && m_grid) {
        openRow(m_row);
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void TDBImage::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_has && m_grid) {
        openRow(m_row);
        return;
    }
    QFrame::keyPressEvent(event);
}

void TDBImage::openRow(int row)
{
    const auto source = m_grid ? std::dynamic_pointer_cast<PictureDataSource>(m_grid->dataSource()) : nullptr;
    if (!source || row < 0 || row >= source->rowCount() || source->pictureColumn() < 0)
        return;
    emit openRequested();
    auto *window = new PictureWindow(source->pictureBytes(row), source->pictureIsNull(row), source->rowKey(row),
                                     source->pictureName(row), this->window());
    window->show();
    window->raise();
    window->activateWindow();
}
