#pragma once

#include <exception>

#include <QIcon>
#include <QString>

class QMessageBox;
class QWidget;

// What the window library's application object gives the program: its title, the standard
// error display and the look every window shares.
namespace Application {

// The executable's file name up to its first full stop, its first character kept and every
// later one in lower case.
QString titleFor(const QString &executablePath);
QString title();

// The error's text as the standard error display shows it: a full stop is added when the last
// character comes after the full stop in the character table.
QString errorText(const QString &message);

// A modal box with the error icon, an OK button, the title as caption and the error's text.
void showException(const std::exception &error);
void showException(const QString &message);
void showException(std::exception_ptr error);
// Shows whatever is being handled; for use inside a catch block only.
void handleException();
// The same box for the error given, opened without waiting (see openMessageDlg).
QMessageBox *openException(std::exception_ptr error, QWidget *parent);

// The application's icon, from resources/orvane.svg.
QIcon icon();

// Fonts and the icon; to be called once, after the application object exists.
void initialize();

} // namespace Application
