// The picture window on bytes in memory: it opens at once and shows the picture when the decode
// off the UI thread comes back, it may close before that, and its file dialog and error box
// open without holding up the event loop.
#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include "widgets/PictureWindow.h"

namespace {

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(220, 30, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QPushButton *button(const QWidget *window, const char *name)
{
    auto *b = window->findChild<QPushButton *>(QLatin1String(name));
    if (!b)
        qFatal("no button %s", name);
    return b;
}

} // namespace

class TestPictureWindow : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_tmp;

private slots:
    void cleanup()
    {
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
    }

    void opensAtOnceAndShowsThePictureWhenDecoded()
    {
        // GIVEN a picture's bytes
        const QByteArray bytes = png(300, 200);
        // WHEN the window is made
        PictureWindow w(bytes, false, QStringLiteral("hn 1"), QStringLiteral("a.jpg"));
        QSignalSpy shown(&w, &PictureWindow::pictureShown);
        // THEN it has the header's account before the decode comes back, and no picture yet
        QVERIFY(w.decoding());
        QVERIFY(w.image().isNull());
        QCOMPARE(w.info().size(), QSize(300, 200));
        for (const char *name : {"btFit", "btActualSize", "btZoomIn", "btZoomOut"})
            QVERIFY2(!button(&w, name)->isEnabled(), name);
        QVERIFY(button(&w, "btSave")->isEnabled());
        w.show();
        // and once the decode is back, the picture, fitted, with its details
        QVERIFY(shown.wait(10000));
        QCOMPARE(shown.count(), 1);
        QVERIFY(!w.decoding());
        QCOMPARE(w.image().size(), QSize(300, 200));
        for (const char *name : {"btFit", "btActualSize", "btZoomIn", "btZoomOut"})
            QVERIFY2(button(&w, name)->isEnabled(), name);
        QVERIFY(w.fitting());
        QVERIFY(w.details().startsWith(QStringLiteral("PNG, 300 × 200 pixels, ")));
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("details"))->text(), w.details());
    }

    void nullValueHasNothingToZoomOrSave()
    {
        PictureWindow w(QByteArray(), true, QStringLiteral("hn 2"), QString());
        QSignalSpy shown(&w, &PictureWindow::pictureShown);
        QVERIFY(shown.wait(10000));
        QVERIFY(w.image().isNull());
        for (const char *name : {"btFit", "btActualSize", "btZoomIn", "btZoomOut", "btSave"})
            QVERIFY2(!button(&w, name)->isEnabled(), name);
    }

    // A window closed while its picture is still being decoded: what the decode brings back
    // meets no window.
    void closedBeforeTheDecodeComesBack()
    {
        QPointer<PictureWindow> w = new PictureWindow(png(3000, 2000), false, QStringLiteral("hn 3"), QString());
        w->show();
        QVERIFY(w->decoding());
        delete w;
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
        QVERIFY(!w);
    }

    void saveAsAsksWithoutWaiting()
    {
        const QByteArray bytes = png(40, 30);
        PictureWindow w(bytes, false, QStringLiteral("hn 4"), QStringLiteral("photo.jpg"));
        w.show();
        QVERIFY(QSignalSpy(&w, &PictureWindow::pictureShown).wait(10000));
        // WHEN Save is asked for, the call returns with the dialog open
        w.saveAs();
        auto *dialog = w.findChild<QFileDialog *>(QStringLiteral("saveDialog"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("photo.png"));
        // THEN the chosen name gets the real format's extension and the stored bytes
        dialog->selectFile(m_tmp.filePath(QStringLiteral("copy.jpg")));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        QFile saved(m_tmp.filePath(QStringLiteral("copy.png")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), bytes);
        QVERIFY(!QFile::exists(m_tmp.filePath(QStringLiteral("copy.jpg"))));
    }

    void failedSaveOpensItsBoxWithoutWaiting()
    {
        PictureWindow w(png(40, 30), false, QStringLiteral("hn 5"), QString());
        w.show();
        const QString nowhere = m_tmp.filePath(QStringLiteral("no-such-folder/x.png"));
        QVERIFY(!w.saveTo(nowhere));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QVERIFY2(box->text().startsWith(QStringLiteral("Cannot save the picture to \"%1\": ").arg(nowhere)), qPrintable(box->text()));
        QPointer<QMessageBox> guard(box);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!guard);
    }
};

QTEST_MAIN(TestPictureWindow)
#include "tst_picturewindow.moc"
