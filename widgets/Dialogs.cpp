#include "widgets/Dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QPointer>
#include <QSpacerItem>

#include "widgets/Application.h"

namespace {

// What a title bar takes for a caption: the window manager draws it in a font of its own, often
// bold and larger than the window's, beside an icon and three buttons.
int captionWidth(const QString &caption)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() * 5 / 4);
    else
        font.setPointSizeF(font.pointSizeF() * 1.25);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(caption) + 10 * metrics.height();
}

QMessageBox *typed(const QString &text, TMsgDlgType type, QWidget *parent)
{
    if (type == TMsgDlgType::mtError)
        return makeMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, parent);
    return makeMessageBox(QMessageBox::Information, QStringLiteral("Information"), text, parent);
}

} // namespace

QMessageBox *makeMessageBox(QMessageBox::Icon icon, const QString &caption, const QString &text, QWidget *parent)
{
    auto *box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // A message box is only as wide as its layout's minimum, which takes no account of the
    // caption: a spacer as wide as the caption keeps it whole in the title bar.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(captionWidth(caption), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

void MessageDlg(const QString &text, TMsgDlgType type)
{
    // A guarded pointer: the parent may be destroyed while the box waits, and the box with it.
    QPointer<QMessageBox> box = typed(text, type, QApplication::activeWindow());
    box->exec();
    delete box;
}

void ShowMessage(const QString &text)
{
    QPointer<QMessageBox> box = makeMessageBox(QMessageBox::NoIcon, Application::title(), text, QApplication::activeWindow());
    box->exec();
    delete box;
}

QMessageBox *openModal(QMessageBox *box)
{
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    box->show();
    return box;
}

QMessageBox *openMessageDlg(const QString &text, TMsgDlgType type, QWidget *parent)
{
    return openModal(typed(text, type, parent));
}

QMessageBox *openShowMessage(const QString &text, QWidget *parent)
{
    return openModal(makeMessageBox(QMessageBox::NoIcon, Application::title(), text, parent));
}
