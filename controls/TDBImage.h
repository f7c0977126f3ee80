#pragma once

#include <QByteArray>
#include <QFrame>
#include <QPointer>

#include "controls/PictureInfo.h"

class TDBGrid;

// A picture view beside a grid: the picture of the grid's current record, decoded at the size
// shown, scaled to fit with its aspect kept and centred. A value that is no good picture shows
// what it is instead ("No picture", "Damaged picture", ...). Blank while there is no record.
class TDBImage : public QFrame
{
    Q_OBJECT
public:
    explicit TDBImage(QWidget *parent = nullptr);

    // Shows the picture of the grid's current record from now on; a double click here or on
    // one of the grid's rows opens that picture in a window of its own.
    void follow(TDBGrid *grid);

    void showPicture(const QByteArray &bytes, bool isNull);
    void clear();

    bool isBlank() const { return !m_has; }
    const pictures::Info &info() const { return m_decoded.info; }
    // The words shown in place of a picture; empty while a picture or nothing is shown.
    QString message() const;
    // The picture as decoded for the view, null when none is shown.
    QImage image() const { return m_decoded.image; }
    // Where the picture is drawn inside the view.
    QRect pictureRect() const;

signals:
    void openRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showRow(int row);
    void openRow(int row);
    void decodeForSize();

    QPointer<TDBGrid> m_grid;
    int m_row = -1;
    bool m_has = false;
    QByteArray m_bytes;
    bool m_null = true;
    QSize m_decodedFor;
    pictures::Decoded m_decoded;
};
