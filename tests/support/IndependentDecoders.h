#pragma once

// What decoders that are not ours say of a picture: libjpeg-turbo's djpeg for JPEG, pngcheck
// for PNG, libtiff's tiffinfo reading every strip (-D) for TIFF, run on a file of the bytes.
// Any error or warning counts as damage.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace independent {

// `dir` is where the file is written, as `name` with the format's extension.
inline bool damaged(const QByteArray &bytes, const QString &dir, const QString &name)
{
    const bool png = bytes.startsWith("\x89PNG");
    const bool tiff = bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4));
    if (!png && !tiff && !bytes.startsWith("\xFF\xD8"))
        qFatal("no independent decoder for %s", qPrintable(name));
    const QString path = QStringLiteral("%1/%2.%3").arg(dir, name, png ? QStringLiteral("png") : tiff ? QStringLiteral("tif") : QStringLiteral("jpg"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    f.close();
    const QString tool = png ? QStringLiteral("pngcheck") : tiff ? QStringLiteral("tiffinfo") : QStringLiteral("djpeg");
    if (QStandardPaths::findExecutable(tool).isEmpty())
        qFatal("%s is not installed (scripts/install-deps.sh installs it)", qPrintable(tool));
    QProcess p;
    p.start(tool, png    ? QStringList{QStringLiteral("-q"), path}
                  : tiff ? QStringList{QStringLiteral("-D"), path}
                         : QStringList{QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        qFatal("%s did not finish", qPrintable(tool));
    // tiffinfo prints the strips' bytes on standard output, and its errors and warnings on the
    // other, exiting with 0 after a warning.
    return p.exitCode() != 0 || (tiff && !p.readAllStandardError().trimmed().isEmpty());
}

} // namespace independent
