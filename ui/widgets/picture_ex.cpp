/*
 * Implements the animated picture. Load keeps only the frame drawings that parse, and Draw marks
 * the animation as started. UpdateTimer runs the frame timer only while the picture is started,
 * visible and has more than one frame. Each tick advances the frame and repaints. Painting takes
 * the frame from a per-frame pixmap cache, which is rebuilt when the size, scale or frame count
 * changes.
 */
#include "ui/widgets/picture_ex.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTimerEvent>

#include "ui/widgets/artwork.h"

namespace podrix::ui {

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CPictureEx::~CPictureEx() = default;

void CPictureEx::Stop() {
    m_started = false;
    UpdateTimer();
}

bool CPictureEx::Load(int gifId) {
    m_frames.clear();
    m_renderedFrames.clear();
    m_rendered = 0;
    m_frame = 0;
    m_gifId = gifId;
    for (const QString& path : AnimationFrames(gifId)) {
        if (QSvgRenderer(path).isValid()) m_frames.push_back(path);
    }
    // An animation with no readable frame reports id 0.
    if (m_frames.empty()) m_gifId = 0;
    update();
    return !m_frames.empty();
}

void CPictureEx::Draw() {
    m_started = true;
    UpdateTimer();
    update();
}

void CPictureEx::NextFrame() {
    if (m_frames.empty()) return;
    // Wraps around to the start, so after frame 3 of 4 comes frame 0.
    m_frame = (m_frame + 1) % static_cast<int>(m_frames.size());
    update();
}

void CPictureEx::UpdateTimer() {
    // A single frame needs no timer, and a hidden picture gets none.
    const bool run = m_started && m_frames.size() > 1 && isVisible();
    if (run && !m_timer.isActive()) {
        m_timer.start(kFrameMs, Qt::CoarseTimer, this);
    } else if (!run) {
        m_timer.stop();
    }
}

const QPixmap& CPictureEx::Frame(qreal scale) {
    // Any change empties the cache and resets the count, so each frame is rendered once again at
    // the new size and scale.
    if (size() != m_renderedSize || scale != m_renderedScale ||
        m_renderedFrames.size() != m_frames.size()) {
        m_renderedFrames.assign(m_frames.size(), QPixmap());
        m_renderedSize = size();
        m_renderedScale = scale;
        m_rendered = 0;
    }
    QPixmap& frame = m_renderedFrames[static_cast<size_t>(m_frame)];
    if (frame.isNull()) {
        // The drawing is parsed only for this: a rendered frame needs no renderer kept.
        frame = QPixmap(size() * scale);
        frame.setDevicePixelRatio(scale);
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(m_frames[static_cast<size_t>(m_frame)]).render(&p, QRectF(rect()));
        ++m_rendered;
    }
    return frame;
}

void CPictureEx::paintEvent(QPaintEvent*) {
    // Draws nothing for an empty animation or a zero-sized widget, which also avoids making an
    // empty pixmap.
    if (m_frames.empty() || width() <= 0 || height() <= 0) return;
    const QPixmap& frame = Frame(devicePixelRatioF());
    QPainter p(this);
    p.drawPixmap(QPointF(0, 0), frame);
}

void CPictureEx::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer.timerId()) {
        NextFrame();
    } else {
        QWidget::timerEvent(event);
    }
}

void CPictureEx::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateTimer();
}

void CPictureEx::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    UpdateTimer();
}

}  // namespace podrix::ui
