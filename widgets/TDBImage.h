#pragma once

#include <deque>
#include <memory>
#include <unordered_map>

#include <QByteArray>
#include <QFrame>
#include <QPointer>

#include "pictures/PictureInfo.h"

class QAbstractItemModel;
class QModelIndex;
class TDBGrid;

// A picture view beside a grid: the picture of the grid's current record, decoded at the size
// shown, scaled to fit with its aspect kept and centred. A value that is no good picture shows
// what it is instead ("No picture", "Damaged picture", ...). Blank while there is no record.
// Pictures are decoded on worker threads, the current record's too, so a large picture never
// stalls the window; until it is ready (pictureShown) the view shows nothing rather than the
// picture of another record. The records next to the current one are decoded ahead, so that
// walking the list with the arrow keys finds each picture ready and shows it at once. The view
// follows the grid's current record through every change of the grid's rows and model.
class TDBImage : public QFrame
{
    Q_OBJECT
public:
    explicit TDBImage(QWidget *parent = nullptr);

    // Shows the picture of the grid's current record from now on, read through the model's
    // picture roles; a double click or Enter here or on one of the grid's rows asks for that
    // picture in a window of its own.
    void follow(TDBGrid *grid);

    void showPicture(const QByteArray &bytes, bool isNull);
    void clear();

    bool isBlank() const { return !m_has && !m_pending; }
    const pictures::Info &info() const { return m_decoded.info; }
    // The words shown in place of a picture; empty while a picture or nothing is shown.
    QString message() const;
    // The picture as decoded for the view, null when none is shown.
    QImage image() const { return m_decoded.image; }
    // Where the picture is drawn inside the view.
    QRect pictureRect() const;

    // The row whose picture is shown (or being decoded to be shown); -1 without one.
    int row() const { return m_row; }
    // True while the current row's picture is still being decoded.
    bool pending() const { return m_pending; }
    // The stored value whose picture (or what it is instead) is on the screen; null, and not
    // NULL, while nothing is.
    QByteArray shownBytes() const { return m_has ? m_shownBytes : QByteArray(); }
    bool shownIsNull() const { return m_has && m_shownNull; }

signals:
    // Any cell of the row whose picture is to be opened.
    void openRequested(const QModelIndex &row);
    // The current row's picture (or what it is instead) is now on the screen.
    void pictureShown(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Job;
    // The colour message() is drawn in.
    QColor messageColour() const;
    void showRow(int row);
    void openRow(int row);
    void decodeForSize();
    QSize decodeBounds() const;
    void display(const pictures::Decoded &decoded);
    void showDecoded(int row);
    void jobDone(int row);
    std::shared_ptr<Job> startJob(int row);
    void forgetJobs();
    void rowsMoved();
    void watch(QAbstractItemModel *model);
    // True when the picture on the screen is of these bytes.
    bool isShown(const QByteArray &bytes, bool isNull) const;
    static bool hasPicture(const QAbstractItemModel *model, int row);

    QPointer<TDBGrid> m_grid;
    QPointer<QAbstractItemModel> m_watched;
    int m_row = -1;
    bool m_pending = false;
    bool m_has = false;
    QByteArray m_bytes;
    bool m_null = true;
    QSize m_decodedFor;
    pictures::Decoded m_decoded;
    QByteArray m_shownBytes;
    bool m_shownNull = false;

    // Decoded and decoding pictures of the followed grid's model, by row.
    QPointer<QAbstractItemModel> m_jobsFor;
    QSize m_jobsBounds;
    std::unordered_map<int, std::shared_ptr<Job>> m_jobs;
    std::deque<int> m_jobOrder;
};
