// podrix-tray-host: stands in for a desktop's notification area on the D-Bus session bus
// (org.kde.StatusNotifierWatcher with a host registered), so that Qt programs under Xvfb see a
// tray, add their icon to it and can be clicked through it.
//
// Prints "tray host ready" once it owns the watcher's name and "item registered: SERVICE" for
// each icon added. SIGUSR1 is a left click on every registered icon (the item's Activate).
// Ends on SIGTERM or SIGINT.

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <cstdio>

#include "foundation/program_version.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    const char c = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &c, 1);
}

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";

class Watcher : public QObject {
    Q_OBJECT
public:
    QStringList items;
};

class WatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
public:
    explicit WatcherAdaptor(Watcher* watcher) : QDBusAbstractAdaptor(watcher), m_watcher(watcher) {}
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList RegisteredStatusNotifierItems() const { return m_watcher->items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item may give its bus name or only its object path.
        const QString item = service.startsWith('/') ? message.service() + service : service;
        if (!m_watcher->items.contains(item)) m_watcher->items << item;
        std::printf("item registered: %s\n", item.toLocal8Bit().constData());
        std::fflush(stdout);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    Watcher* m_watcher;
};

void ActivateAll(const QStringList& items) {
    for (const QString& item : items) {
        const int slash = item.indexOf('/');
        const QString service = slash < 0 ? item : item.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.kde.StatusNotifierItem"),
            QStringLiteral("Activate"));
        call << 0 << 0;
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
        std::printf("activated: %s\n", item.toLocal8Bit().constData());
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (podrix::AnswerStandardSwitches(
            argc, argv, "podrix-tray-host",
            "usage: podrix-tray-host\n"
            "A notification area on the session bus (StatusNotifierWatcher and host) for tests;\n"
            "SIGUSR1 clicks the registered icon.\n",
            false, &exitCode)) {
        return exitCode;
    }
    QCoreApplication app(argc, argv);
    if (::pipe(g_signalPipe) != 0) return 1;
    for (int sig : {SIGTERM, SIGINT, SIGUSR1}) std::signal(sig, OnSignal);

    Watcher watcher;
    new WatcherAdaptor(&watcher);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher) ||
        !bus.registerService(QString::fromLatin1(kWatcherService))) {
        std::fprintf(stderr, "podrix-tray-host: no session bus, or the watcher's name is taken\n");
        return 1;
    }
    std::printf("tray host ready\n");
    std::fflush(stdout);

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char c = 0;
        if (::read(g_signalPipe[0], &c, 1) != 1) return;
        if (c == SIGUSR1) {
            ActivateAll(watcher.items);
        } else {
            QCoreApplication::quit();
        }
    });
    return app.exec();
}

#include "tray_host.moc"
