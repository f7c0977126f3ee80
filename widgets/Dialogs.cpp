#include "widgets/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include "widgets/Application.h"

namespace {

void show(QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void MessageDlg(const QString &text, TMsgDlgType type)
{
    if (type == TMsgDlgType::mtError)
        show(QMessageBox::Critical, QStringLiteral("Error"), text);
    else
        show(QMessageBox::Information, QStringLiteral("Information"), text);
}

void ShowMessage(const QString &text)
{
    show(QMessageBox::NoIcon, Application::title(), text);
}
