#pragma once

#include <QByteArray>
#include <QWidget>

#include "pictures/PictureInfo.h"

class QLabel;
class QPushButton;
class QScrollArea;
class PictureCanvas;

// One stored picture in a window of its own: fitted to the window or at any zoom, with its
// format, size and the record it belongs to, and a way to save the stored bytes to a file.
// It reads only the bytes it was given; it never touches the database. The window opens at
// once with what the picture's header says; the picture is decoded off the UI thread and
// shown when it comes back.
class PictureWindow : public QWidget
{
    Q_OBJECT
public:
    PictureWindow(const QByteArray &bytes, bool isNull, const QString &key, const QString &name,
                  QWidget *parent = nullptr);
    ~PictureWindow() override;

    // The full check's verdict once decoded; until then what the header says.
    const pictures::Info &info() const { return m_info; }
    // True until the decode has come back; meanwhile the zoom has no picture to work on.
    bool decoding() const { return m_decoding; }
    QString key() const { return m_key; }
    QImage image() const { return m_image; }
    // The details line under the picture.
    QString details() const;

    // 1.0 is 100 %; while fitting, the zoom that fits the picture to the window.
    double zoom() const;
    bool fitting() const { return m_fit; }
    void fitToWindow();
    void setZoom(double zoom);
    void zoomIn();
    void zoomOut();

    // The stored bytes unchanged; the file name's extension becomes the real format's.
    // Opens an error box, without waiting for it, and returns false when the file cannot be
    // written.
    bool saveTo(const QString &path);
    // A file name for the picture: its stored name, or its key, with the real format's extension.
    QString suggestedFileName() const;

    // Shows the window centred over its parent's window (within the screen), above it.
    void showOverParent();

public slots:
    // Opens the file dialog (saveDialog) without waiting; the picture is saved once a file is
    // chosen.
    void saveAs();

signals:
    // The decode has come back and the window shows its outcome.
    void pictureShown();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showDecoded(const pictures::Decoded &decoded);
    void applyZoom(double zoom, QPointF anchor = {-1, -1});
    double fitZoom() const;
    void updateZoomText();

    QByteArray m_bytes;
    bool m_null;
    QString m_key;
    QString m_name;
    pictures::Info m_info;
    QImage m_image;
    bool m_decoding = true;
    bool m_reduced = false; // decoded smaller than its real size to save memory
    bool m_fit = true;
    double m_zoom = 1.0;
    QPoint m_dragFrom;

    QScrollArea *m_scroll = nullptr;
    PictureCanvas *m_canvas = nullptr;
    QLabel *m_details = nullptr;
    QLabel *m_zoomText = nullptr;
    QPushButton *m_save = nullptr;
    // The Fit, 100 %, zoom-in and zoom-out buttons, usable only once the picture is decoded.
    QList<QPushButton *> m_zoomButtons;
};
