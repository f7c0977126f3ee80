#pragma once

#include <QByteArray>
#include <QString>

#include "pictures/PictureInfo.h"

// A picture's verdict for the report, the same as the window gives it.
struct Verdict
{
    enum Kind { Fine, NoPicture, Empty, NotPicture, Damaged, TooLarge };
    Kind kind = NoPicture;
    pictures::Info info;
    QString reason;
};

// The memory that checking the picture will take beside its bytes, told from its header.
qint64 verdictCost(const QByteArray &bytes, bool isNull);

// Decodes as far as the verdict needs; a picture whose decoding would take more than
// `memoryCap` is not decoded and comes back TooLarge.
Verdict verdictFor(const QByteArray &bytes, bool isNull, qint64 memoryCap);

// The verdict of a picture too large to be read at all, known only by its length.
Verdict tooLargeToRead(qint64 bytes, qint64 largest);

// "Fine", "No picture", "Empty picture", "Not a picture", "Damaged picture", "Too large to check"
QString verdictName(Verdict::Kind kind);
