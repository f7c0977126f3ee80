/*
 * Supplies the program's title, icon and start-up set-up, and turns exceptions into error boxes.
 * The blocking and the opening variants share one path: the exception is reduced to its message,
 * punctuated, and shown under a title derived from the executable's name.
 */
#include "widgets/Application.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>

#include "db/DatabaseError.h"
#include "pictures/PictureInfo.h"
#include "widgets/Dialogs.h"

namespace Application {

QString titleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    // Cuts at the first dot, so "ORVANE.bin.old" gives "Orvane"; the first letter keeps its case.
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

QString errorText(const QString &message)
{
    // Compares code units: "failed" gains a full stop, while "failed." and "failed!" stay as they
    // are.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

namespace {

QString messageOf(const std::exception &error)
{
    if (const auto *db = dynamic_cast<const EDatabaseError *>(&error))
        return db->message();
    return QString::fromLocal8Bit(error.what());
}

QString messageOf(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr; the pointer must not
        // be null.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return messageOf(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

void showException(const QString &message)
{
    // exec() runs an event loop in which the parent may be destroyed and the box with it; the
    // QPointer then turns null and the delete does nothing.
    QPointer<QMessageBox> box = makeMessageBox(QMessageBox::Critical, title(), errorText(message), QApplication::activeWindow());
    box->exec();
    delete box;
}

void showException(const std::exception &error)
{
    showException(messageOf(error));
}

void showException(std::exception_ptr error)
{
    showException(messageOf(error));
}

// Call this from within a catch block; elsewhere current_exception() is null.
void handleException()
{
    showException(std::current_exception());
}

QMessageBox *openException(std::exception_ptr error, QWidget *parent)
{
    return openModal(makeMessageBox(QMessageBox::Critical, title(), errorText(messageOf(error)), parent));
}

QIcon icon()
{
    // Qt's SVG icon engine draws it sharp at every size asked for.
    return QIcon(QStringLiteral(":/orvane/orvane.svg"));
}

// Needs the QApplication to exist, since the font database depends on it.
void initialize()
{
    // Debian ships Tahoma with Wine's fonts, outside fontconfig's folders.
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        for (const char *file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            if (QFileInfo::exists(QLatin1String(file)))
                QFontDatabase::addApplicationFont(QLatin1String(file));
    }
    QApplication::setWindowIcon(icon());
    pictures::setUpReaders();
}

} // namespace Application
