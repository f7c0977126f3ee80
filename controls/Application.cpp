/*
 * Names the application, shows its error boxes and draws its icon. The showException overload for
 * std::exception and handleException both end in the one taking a QString, which builds the modal
 * box from title() and errorText(). initialize() needs an existing QApplication, because fonts and
 * pixmaps depend on it.
 */
#include "controls/Application.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

#include "db/DatabaseError.h"

namespace Application {

// Cuts at the first dot, not the last, then lower-cases all but the first character:
// "/opt/ORVANE.x86.bin" gives "ORVANE", then "Orvane".
QString titleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString title()
{
    return titleFor(QCoreApplication::applicationFilePath());
}

// Compares character codes: "Failed" gains a full stop since 'd' lies above '.', while "Stop!" or
// a text ending in ')' stays as it is.
QString errorText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void showException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, title(), errorText(message), QMessageBox::Ok, QApplication::activeWindow());
    // Plain text keeps a message that contains tags from being rendered as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void showException(const std::exception &error)
{
    if (const auto *db = dynamic_cast<const EDatabaseError *>(&error))
        showException(db->message());
    else
        showException(QString::fromLocal8Bit(error.what()));
}

// Call only from within a catch block: the bare throw rethrows the exception being handled, and
// with none it ends the program.
void handleException()
{
    try {
        throw;
    } catch (const std::exception &error) {
        showException(error);
    } catch (...) {
        showException(QStringLiteral("Unknown error"));
    }
}

QIcon icon()
{
    // The same picture as resources/orvane.svg, drawn for each size so that none is scaled.
    QIcon result;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Shapes are given on a 256-unit canvas; at size 16 the 224-unit square becomes 14 pixels
        // wide.
        p.scale(size / 256.0, size / 256.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x6f, 0xb2));
        p.drawRoundedRect(QRectF(16, 16, 224, 224), 28, 28);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(44, 52, 168, 132), 8, 8);
        p.setBrush(QColor(0x5a, 0xa4, 0x69));
        p.drawPolygon(QPolygonF({QPointF(56, 172), QPointF(104, 112), QPointF(136, 148), QPointF(160, 124),
                                 QPointF(200, 172)}));
        p.setBrush(QColor(0xf2, 0xb1, 0x34));
        p.drawEllipse(QPointF(168, 84), 14, 14);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(112, 192, 32, 36));
        p.setBrush(QColor(0x1f, 0x6f, 0xb2));
        p.drawRect(QRectF(98, 206, 60, 8));
        p.drawRect(QRectF(124, 194, 8, 32));
        // Painting must end before the icon takes the pixmap.
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

void initialize()
{
    // Debian ships Tahoma with Wine's fonts, outside fontconfig's folders.
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        for (const char *file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            if (QFileInfo::exists(QLatin1String(file)))
                QFontDatabase::addApplicationFont(QLatin1String(file));
    }
    QApplication::setWindowIcon(icon());
}

} // namespace Application
