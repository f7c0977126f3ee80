#pragma once

#include <QString>

// The program's three message boxes; each is modal with one OK button and returns when closed.
enum class TMsgDlgType { mtInformation, mtError };

// An information box ("Information") or an error box ("Error").
void MessageDlg(const QString &text, TMsgDlgType type);
// A plain box: the application's title as caption, no icon.
void ShowMessage(const QString &text);
