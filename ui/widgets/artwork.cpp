#include "ui/widgets/artwork.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>

// The resources of a static library are registered by hand, once, before the first look-up.
static void RegisterArtwork() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(artwork);
        return true;
    }();
    (void)registered;
}

namespace podrix::ui {

QString ArtworkPath(const char* kind, int id) {
    RegisterArtwork();
    QString path = QStringLiteral(":/artwork/%1-%2.svg").arg(QLatin1String(kind)).arg(id);
    return QFile::exists(path) ? path : QString();
}

QImage RenderArtwork(const QString& path, QSize size, qreal scale) {
    if (path.isEmpty() || size.isEmpty()) return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    }
    image.setDevicePixelRatio(scale);
    return image;
}

std::vector<QString> AnimationFrames(int gifId) {
    RegisterArtwork();
    std::vector<QString> frames;
    for (int k = 0;; ++k) {
        QString path =
            QStringLiteral(":/artwork/gif-%1-%2.svg").arg(gifId).arg(k, 2, 10, QChar('0'));
        if (!QFile::exists(path)) break;
        frames.push_back(path);
    }
    return frames;
}

QIcon AppIcon() {
    // An SVG icon engine is not needed: two sizes cover the title bar, the task bar and the tray.
    QIcon icon;
    const QString path = ArtworkPath("icon", 128);
    for (int size : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(QPixmap::fromImage(RenderArtwork(path, QSize(size, size), 1.0)));
    }
    return icon;
}

QCursor ArtCursor(int id) {
    const qreal scale = qGuiApp != nullptr && qGuiApp->primaryScreen() != nullptr
                            ? qGuiApp->primaryScreen()->devicePixelRatio()
                            : 1.0;
    QImage image = RenderArtwork(ArtworkPath("cursor", id), QSize(32, 32), scale);
    if (image.isNull()) return QCursor(id == 201 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Hot spots: the arrow's tip, the hand's fingertip.
    return id == 201 ? QCursor(QPixmap::fromImage(image), 11, 2)
                     : QCursor(QPixmap::fromImage(image), 2, 2);
}

}  // namespace podrix::ui
