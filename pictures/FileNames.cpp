/*
 * Both functions only work on strings, without touching the disk, and take the extension from the
 * given format.
 */
#include "pictures/FileNames.h"

#include <QFileInfo>
#include <QStringList>

namespace pictures {

QString withRealSuffix(const QString &path, Format format)
{
    const QString real = fileSuffix(format);
    const QFileInfo file(path);
    const QString suffix = file.suffix().toLower();
    const QStringList same = format == Format::Jpeg   ? QStringList{"jpg", "jpeg", "jpe", "jfif"}
                             : format == Format::Tiff ? QStringList{"tif", "tiff"}
                                                      : QStringList{real};
    if (same.contains(suffix))
        return path;
    // An extension outside this list counts as part of the name: "scan.v2" keeps it and gets the
    // real one added.
    static const QStringList pictureSuffixes{"jpg", "jpeg", "jpe", "jfif", "png", "gif", "bmp", "tif", "tiff", "webp", "bin"};
    if (pictureSuffixes.contains(suffix))
        return path.left(path.size() - suffix.size()) + real;
    return path + QLatin1Char('.') + real;
}

QString suggestedFileName(const QString &storedName, const QString &key, Format format)
{
    // Only the last extension goes: "a.b.png" gives "a.b", while ".png" gives nothing and falls
    // through to the key.
    QString base = storedName.isEmpty() ? QString() : QFileInfo(storedName).completeBaseName();
    if (base.isEmpty())
        base = key.isEmpty() ? QStringLiteral("picture") : key;
    // A key is cleaned here too: "12/3" becomes "12_3".
    for (QChar &ch : base)
        if (ch.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>| ").contains(ch))
            ch = QLatin1Char('_');
    return base + QLatin1Char('.') + fileSuffix(format);
}

} // namespace pictures
