#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The program's three message boxes; each is modal with one OK button and returns when closed.
enum class TMsgDlgType { mtInformation, mtError };

// An information box ("Information") or an error box ("Error").
void MessageDlg(const QString &text, TMsgDlgType type);
// A plain box: the application's title as caption, no icon.
void ShowMessage(const QString &text);

// The same boxes without waiting: each opens modal over the whole application, centred on
// `parent`, and deletes itself once closed; its finished() signal says when.
QMessageBox *openMessageDlg(const QString &text, TMsgDlgType type, QWidget *parent);
QMessageBox *openShowMessage(const QString &text, QWidget *parent);

// A box with one OK button and plain text, at least as wide as its caption needs in a title bar.
QMessageBox *makeMessageBox(QMessageBox::Icon icon, const QString &caption, const QString &text, QWidget *parent);
// Shows the box modal over the whole application without waiting; it deletes itself once closed.
QMessageBox *openModal(QMessageBox *box);
