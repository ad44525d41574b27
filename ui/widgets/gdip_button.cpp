#include "ui/widgets/gdip_button.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "ui/widgets/artwork.h"

namespace podrix::ui {
namespace {

constexpr int kToolTipMs = 5000;

// Applies `f` to the colour of every pixel of a straight-alpha copy of `image`.
template <typename F>
QImage MapColours(const QImage& image, F f) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            line[x] = f(qRed(p), qGreen(p), qBlue(p), qAlpha(p));
        }
    }
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

}  // namespace

CGdipButton::CGdipButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    // A pointer resting on a button of a window in the background still learns what it does.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::TabFocus);
    UpdateCursor();
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_alt.isNull()) m_showAlt = !m_showAlt;
    });
}

bool CGdipButton::SetImage(const QString& path) {
    m_imagePath = path;
    Invalidate();
    Render();
    return !m_image.isNull();
}

bool CGdipButton::SetAltImage(const QString& path) {
    m_altPath = path;
    Invalidate();
    Render();
    return !m_alt.isNull();
}

void CGdipButton::SetBackground(const QImage& background) {
    m_background = background;
    Invalidate();
}

void CGdipButton::SetToolTipText(const QString& text) {
    m_tip = text;
    setAccessibleDescription(text);
}

QSize CGdipButton::sizeHint() const {
    return QSize(121, 116);
}

qreal CGdipButton::Scale() const {
    return devicePixelRatioF();
}

void CGdipButton::Invalidate() {
    m_rendered = false;
    update();
}

QImage CGdipButton::Brighter(const QImage& image) {
    // Each colour times 1.05 plus 0.05 of full scale; alpha unchanged.
    return MapColours(image, [](int r, int g, int b, int a) {
        auto f = [](int c) { return std::min(255, static_cast<int>(c * 1.05 + 0.05 * 255 + 0.5)); };
        return qRgba(f(r), f(g), f(b), a);
    });
}

QImage CGdipButton::Grey(const QImage& image) {
    return MapColours(image, [](int r, int g, int b, int a) {
        const int l = std::min(255, static_cast<int>(0.3 * r + 0.59 * g + 0.11 * b + 0.5));
        return qRgba(l, l, l, a);
    });
}

QImage CGdipButton::Compose(const QImage& image) const {
    QImage out = m_pictures[kBackground].copy();
    out.setDevicePixelRatio(Scale());
    if (!image.isNull()) {
        QPainter p(&out);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(size())), image);
    }
    return out;
}

void CGdipButton::Render() {
    const qreal scale = Scale();
    if (m_rendered && scale == m_renderScale) return;
    m_renderScale = scale;
    const QSize device = size() * scale;
    m_image = RenderArtwork(m_imagePath, size(), scale);
    m_alt = RenderArtwork(m_altPath, size(), scale);

    QImage background(device, QImage::Format_ARGB32_Premultiplied);
    background.fill(Qt::transparent);
    if (!m_background.isNull()) {
        QPainter p(&background);
        p.drawImage(QRect(QPoint(0, 0), device), m_background);
    }
    background.setDevicePixelRatio(scale);
    m_pictures[kBackground] = background;
    if (!m_image.isNull()) {
        m_pictures[kStandard] = Compose(m_image);
        m_pictures[kHot] = Compose(Brighter(m_image));
        m_pictures[kDisabled] = Compose(Grey(m_image));
    } else {
        m_pictures[kStandard] = m_pictures[kHot] = m_pictures[kDisabled] = background;
    }
    if (!m_alt.isNull()) {
        m_pictures[kAltStandard] = Compose(m_alt);
        m_pictures[kAltPressed] = m_pictures[kAltStandard];
        m_pictures[kAltHot] = Compose(Brighter(m_alt));
    }
    m_rendered = true;
}

QImage CGdipButton::CurrentPicture() {
    Render();
    const bool alt = m_showAlt && !m_alt.isNull();
    if (!isEnabled()) return m_pictures[kDisabled];
    if (isDown()) return m_pictures[alt ? kAltPressed : kStandard];
    if (m_over) return m_pictures[alt ? kAltHot : kHot];
    return m_pictures[alt ? kAltStandard : kStandard];
}

void CGdipButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(QPointF(0, 0), CurrentPicture());
    if (hasFocus() && m_keyboardFocus) {
        // The focus frame: wide enough to see over the picture, in the window's blue.
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(47, 127, 200), 2, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
}

void CGdipButton::ShowTip(QPoint globalPos) {
    if (m_tip.isEmpty()) return;
    QToolTip::showText(globalPos + QPoint(12, 16), m_tip, this, rect(), kToolTipMs);
}

void CGdipButton::enterEvent(QEnterEvent* event) {
    m_over = true;
    update();
    ShowTip(event->globalPosition().toPoint());
    QAbstractButton::enterEvent(event);
}

void CGdipButton::keyPressEvent(QKeyEvent* event) {
    // Only a button the user went to: the focus a window hands its first button on showing
    // makes Enter press nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_keyboardFocus &&
        isEnabled()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CGdipButton::focusInEvent(QFocusEvent* event) {
    update();
    // Reached with the keyboard: the tooltip under the button says what Enter would do.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        m_keyboardFocus = true;
        // After the key that moved the focus has been handled: its release would hide the tip.
        QTimer::singleShot(0, this, [this] {
            if (KeyboardFocus()) ShowTip(mapToGlobal(QPoint(width() / 2, height() - 12)));
        });
    }
    QAbstractButton::focusInEvent(event);
}

void CGdipButton::focusOutEvent(QFocusEvent* event) {
    // Another window for a while is no going away from the button.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_keyboardFocus = false;
    update();
    QAbstractButton::focusOutEvent(event);
}

void CGdipButton::leaveEvent(QEvent* event) {
    m_over = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool CGdipButton::event(QEvent* event) {
    // The pointer rests: the tip again when it has gone, never a second one beside it.
    if (event->type() == QEvent::ToolTip) {
        if (!QToolTip::isVisible()) ShowTip(static_cast<QHelpEvent*>(event)->globalPos());
        return true;
    }
    return QAbstractButton::event(event);
}

void CGdipButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        UpdateCursor();
        update();
    }
    QAbstractButton::changeEvent(event);
}

void CGdipButton::resizeEvent(QResizeEvent* event) {
    Invalidate();
    QAbstractButton::resizeEvent(event);
}

void CGdipButton::UpdateCursor() {
    setCursor(ArtCursor(isEnabled() ? 201 : 200));
}

}  // namespace podrix::ui
