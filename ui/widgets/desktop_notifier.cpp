/*
 * Sends desktop notifications as asynchronous D-Bus calls to org.freedesktop.Notifications, either
 * on the shared session bus or on a private named connection to a given address, which is closed
 * again on destruction. Each call passes the id from the last reply as its replaces id: 0 before
 * any reply, so the service shows a new notification, and after that the service's id, so the new
 * notification replaces the earlier one. Replies are handled only while the event loop runs, so
 * LastId changes then.
 */
#include "ui/widgets/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <atomic>

#include "foundation/logging.h"

namespace podrix::ui {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr int kDefaultExpiry = -1;  // as the desktop decides

// Every private connection needs its own name in Qt's registry of connections; the atomic counter
// makes the first name end in 1.
QString PrivateConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("podrix-notifications-%1").arg(++counter);
}

}  // namespace

// m_privateName stays empty, so the shared session bus is never disconnected here.
DBusDesktopNotifier::DBusDesktopNotifier() : m_bus(QDBusConnection::sessionBus()) {}

DBusDesktopNotifier::DBusDesktopNotifier(const QString& address)
    : m_bus(QDBusConnection::connectToBus(address, PrivateConnectionName())) {
    m_privateName = m_bus.name();
}

DBusDesktopNotifier::~DBusDesktopNotifier() {
    // Only the notifier's own connection is closed.
    if (!m_privateName.isEmpty()) QDBusConnection::disconnectFromBus(m_privateName);
}

void DBusDesktopNotifier::Notify(const QString& summary, const QString& body) {
    if (!m_bus.isConnected()) {
        LogInfo("Desktop notification dropped: no session bus");
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    call << QStringLiteral("Podrix") << m_lastId << QString::fromLatin1(kNotificationIcon)
         << summary << body << QStringList() << hints << kDefaultExpiry;
    // The reply carries the id that lets the next outcome replace this one.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), &m_replies);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_replies,
                     [this, watcher](QDBusPendingCallWatcher*) {
                         QDBusPendingReply<uint> reply = *watcher;
                         if (reply.isError()) {
                             LogInfo("Desktop notification not shown: %s",
                                     reply.error().message().toUtf8().constData());
                         } else {
                             m_lastId = reply.value();
                         }
                         // deleteLater, because the watcher is still emitting its signal.
                         watcher->deleteLater();
                     });
}

}  // namespace podrix::ui
