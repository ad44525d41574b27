/*
 * Implements the shared form frame. The constructor sets the caption, icon, window flags and
 * modality. Painting keeps one background image and renders it again only when the size or scale
 * changes. Enter, Return and Escape are consumed before QDialog can accept or reject.
 */
#include "ui/widgets/form_dialog.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/widgets/artwork.h"

namespace podrix::ui {

CFormDialog::CFormDialog(int bitmapId, const QString& caption, QWidget* parent,
                         Qt::WindowFlags extraFlags)
    : QDialog(parent), m_bitmapId(bitmapId) {
    setWindowTitle(caption);
    setWindowIcon(AppIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | extraFlags);
    setModal(true);
}

void CFormDialog::paintEvent(QPaintEvent*) {
    const qreal scale = devicePixelRatioF();
    // Render again when there is no cached image or the ratio or size changed. For example, a 400
    // x 300 form at scale 1.5 needs a 600 x 450 image. A missing bitmap stays null, so the render
    // is tried again at each paint.
    if (m_background.isNull() || m_background.devicePixelRatio() != scale ||
        m_background.size() != size() * scale) {
        m_background = RenderArtwork(ArtworkPath("bitmap", m_bitmapId), size(), scale);
    }
    QPainter p(this);
    if (!m_background.isNull()) {
        p.drawImage(QPointF(0, 0), m_background);
    } else if (m_emptyFill.isValid()) {
        p.fillRect(rect(), m_emptyFill);
    } else {
        p.fillRect(rect(), palette().window());
    }
}

void CFormDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // Consumed here, so QDialog's default button and Escape-to-reject never act.
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace podrix::ui
