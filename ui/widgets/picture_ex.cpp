#include "ui/widgets/picture_ex.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTimerEvent>

#include "ui/widgets/artwork.h"

namespace podrix::ui {

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CPictureEx::~CPictureEx() = default;

void CPictureEx::Stop() {
    m_started = false;
    UpdateTimer();
}

bool CPictureEx::Load(int gifId) {
    m_frames.clear();
    m_frame = 0;
    m_gifId = gifId;
    for (const QString& path : AnimationFrames(gifId)) {
        auto renderer = std::make_unique<QSvgRenderer>(path);
        if (renderer->isValid()) m_frames.push_back(std::move(renderer));
    }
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
    m_frame = (m_frame + 1) % static_cast<int>(m_frames.size());
    update();
}

void CPictureEx::UpdateTimer() {
    const bool run = m_started && m_frames.size() > 1 && isVisible();
    if (run && !m_timer.isActive()) {
        m_timer.start(kFrameMs, Qt::CoarseTimer, this);
    } else if (!run) {
        m_timer.stop();
    }
}

void CPictureEx::paintEvent(QPaintEvent*) {
    if (m_frames.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_frames[static_cast<size_t>(m_frame)]->render(&p, QRectF(rect()));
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
