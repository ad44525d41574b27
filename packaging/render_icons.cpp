// podrix-render-icons SVG FOLDER SIZE...: draws the program's icon as FOLDER/SIZExSIZE/podrix.png
// for each size, the hicolor theme's raster sizes. Runs at build time on Qt's offscreen platform.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

// Argument errors, like a bad size below, exit with 2; an unusable SVG or a failed write exits
// with 1.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: podrix-render-icons SVG FOLDER SIZE...\n");
        return 2;
    }
    // Set before the QGuiApplication is built, because the platform plugin is chosen then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "podrix-render-icons: %s is not a usable SVG file\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        // atoi gives 0 for text that is no number, which the range check refuses, but text such as
        // "48px" still reads as 48.
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "podrix-render-icons: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        // For FOLDER "icons" and size 48 this is icons/48x48; mkpath also succeeds when that
        // folder is already there.
        const QString dir = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1x%1").arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/podrix.png"), "PNG")) {
            std::fprintf(stderr, "podrix-render-icons: cannot write the %d pixel icon\n", size);
            return 1;
        }
    }
    return 0;
}
