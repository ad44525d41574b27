// Desktop notifications: a short message the desktop shows beside the windows, for outcomes the
// user should hear of while the main window is hidden. The interface lets tests stand in for the
// desktop; DBusDesktopNotifier speaks the freedesktop notification protocol on the session bus.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace podrix::ui {

class IDesktopNotifier {
public:
    virtual ~IDesktopNotifier() = default;
    // Shows one notification; a later one replaces the earlier one where the desktop allows.
    // Never blocks: the desktop answers later, or not at all.
    virtual void Notify(const QString& summary, const QString& body) = 0;
};

// Theme icon and desktop entry the notifications name (as the package installs them).
inline constexpr char kNotificationIcon[] = "podrix";
inline constexpr char kDesktopEntry[] = "net.podrix.Podrix";

// org.freedesktop.Notifications over D-Bus. Without a session bus, or without a notification
// service on it, notifications are dropped (and logged).
class DBusDesktopNotifier : public IDesktopNotifier {
public:
    // The user's session bus.
    DBusDesktopNotifier();
    // The bus at `address` (a private bus of the tests).
    explicit DBusDesktopNotifier(const QString& address);
    ~DBusDesktopNotifier() override;
    DBusDesktopNotifier(const DBusDesktopNotifier&) = delete;
    DBusDesktopNotifier& operator=(const DBusDesktopNotifier&) = delete;

    void Notify(const QString& summary, const QString& body) override;
    // The desktop's id of the last notification it confirmed (0: none yet).
    uint LastId() const { return m_lastId; }

private:
    QDBusConnection m_bus;
    QString m_privateName;  // set when the connection is our own, to be closed again
    uint m_lastId = 0;      // the desktop's id of our last notification
    QObject m_replies;      // parent of the pending replies: they end with the notifier
};

}  // namespace podrix::ui
