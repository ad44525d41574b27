/*
 * Wraps one QSystemTrayIcon that the object owns, and keeps the icon and tooltip it was given.
 * Show adds the icon only once, and only after SetIcon gave a non-null icon. The destructor hides
 * the icon only if Show did. A left click (Trigger) on the icon is passed on as Clicked.
 */
#include "ui/widgets/simple_tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace podrix::ui {

CSimpleTray::CSimpleTray(QObject* parent)
    : QObject(parent), m_icon(std::make_unique<QSystemTrayIcon>()) {
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) Q_EMIT Clicked();
            });
}

CSimpleTray::~CSimpleTray() {
    if (m_shown) m_icon->hide();
}

void CSimpleTray::SetIcon(const QIcon& icon) {
    m_image = icon;
    m_icon->setIcon(icon);
}

void CSimpleTray::SetToolTip(const QString& text) {
    m_tip = text;
    m_icon->setToolTip(text);
}

void CSimpleTray::SetMenu(QMenu* menu) {
    m_icon->setContextMenu(menu);
}

void CSimpleTray::Show() {
    if (m_shown || m_image.isNull()) return;
    m_icon->show();
    m_shown = true;
}

bool CSimpleTray::Available() const {
    // When a check was injected through SetAvailabilityCheck, it answers in place of Qt's own
    // query, each time this is called.
    return m_available ? m_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void CSimpleTray::SetAvailabilityCheck(std::function<bool()> check) {
    m_available = std::move(check);
}

}  // namespace podrix::ui
