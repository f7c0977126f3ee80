// Renders the scalable icon as the PNG sizes of the hicolor theme, with Qt's own SVG reader,
// so that no other tool is needed at build time.
//   orvane-render-icon SVG OUTPUT_DIR SIZE...   writes OUTPUT_DIR/SIZExSIZE/orvane.png
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fputs("usage: orvane-render-icon SVG OUTPUT_DIR SIZE...\n", stderr);
        return 2;
    }
    for (qsizetype i = 3; i < args.size(); ++i) {
        bool ok = false;
        const int size = args[i].toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "orvane-render-icon: not a size: %s\n", qPrintable(args[i]));
            return 2;
        }
        QImageReader reader(args[1], "svg");
        reader.setScaledSize(QSize(size, size));
        QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "orvane-render-icon: %s: %s\n", qPrintable(args[1]),
                         qPrintable(reader.errorString()));
            return 1;
        }
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QString dir = QStringLiteral("%1/%2x%2").arg(args[2]).arg(size);
        const QString file = dir + QStringLiteral("/orvane.png");
        if (!QDir().mkpath(dir) || !image.save(file, "png")) {
            std::fprintf(stderr, "orvane-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
