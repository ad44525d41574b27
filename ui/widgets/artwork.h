// The artwork of the main program's windows, named by the numbers the windows have always used
// (bitmap 130 the main window's background, PNG 137 the home page button, GIF 159 the waiting
// animation, ...). Every drawing is SVG, so it is rendered at the screen's own scale.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <vector>

namespace podrix::ui {

// Resource path of one drawing, e.g. Artwork("bitmap", 130); empty when there is none.
QString ArtworkPath(const char* kind, int id);

// Drawing `path` rendered at `size` device-independent pixels times `scale`, with the scale
// set as the image's device pixel ratio. A null image when the drawing does not exist.
QImage RenderArtwork(const QString& path, QSize size, qreal scale);

// Frame paths of animation `gifId` in order; empty when the animation does not exist.
std::vector<QString> AnimationFrames(int gifId);

// The program icon (icon 128) and the cursors 200 (normal) and 201 (over an active button).
QIcon AppIcon();
QCursor ArtCursor(int id);

}  // namespace podrix::ui
