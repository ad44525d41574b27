// podrix-notification-sink: takes the name org.freedesktop.Notifications on the session bus and
// prints one line per notification it is sent, tab-separated:
//   notify <TAB> app <TAB> replaces id <TAB> icon <TAB> summary <TAB> body <TAB> desktop entry
// after the line "notification sink ready". Ends on SIGTERM or SIGINT (the default actions).
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

#include "foundation/program_version.h"

namespace {

// The object registered at the notifications path. The adaptor is its child and exports its
// interface, and it carries the id counter that Notify advances.
class Sink : public QObject {
    Q_OBJECT
public:
    // Starts at 0, so the first new notification gets id 1.
    uint lastId = 0;
};

// Replaces tabs and newlines with spaces so each notification stays on one line with a fixed
// number of fields, for example "a\tb\nc" becomes "a b c". Taking the argument by value lets
// replace work on the function's own copy.
QString OneLine(QString text) {
    return text.replace(QLatin1Char('\t'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// QtDBus exports this adaptor's public slots and signals as the interface named in Q_CLASSINFO, on
// whatever path its parent object is registered at.
class NotificationsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationsAdaptor(Sink* sink) : QDBusAbstractAdaptor(sink), m_sink(sink) {}

public Q_SLOTS:
    // Actions and the expire timeout are ignored. The id reuses a nonzero replacesId without
    // advancing the counter; otherwise it is the next counter value. For example, two new
    // notifications get 1 and 2, and then replacing 5 returns 5.
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expireTimeout) {
        (void)actions;
        (void)expireTimeout;
        const QString line = QStringList{QStringLiteral("notify"),
                                         OneLine(app),
                                         QString::number(replacesId),
                                         OneLine(icon),
                                         OneLine(summary),
                                         OneLine(body),
                                         hints.value(QStringLiteral("desktop-entry")).toString()}
                                 .join(QLatin1Char('\t'));
        std::printf("%s\n", line.toUtf8().constData());
        // The flush makes each line reach a reader on a pipe at once instead of waiting in the
        // stdio buffer.
        std::fflush(stdout);
        return replacesId != 0 ? replacesId : ++m_sink->lastId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    // Non-const reference parameters become extra D-Bus out arguments, so callers receive the name
    // plus vendor, version and spec version.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("podrix");
        version = QString::fromLatin1(podrix::kProgramVersion);
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("podrix-notification-sink");
    }
    // Accepted and ignored; NotificationClosed is never emitted here.
    void CloseNotification(uint) {}

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action);

private:
    Sink* m_sink;
};

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (podrix::AnswerStandardSwitches(
            argc, argv, "podrix-notification-sink",
            "usage: podrix-notification-sink\n"
            "A stand-in desktop notification service on the session bus for tests; prints\n"
            "each notification as a line.\n",
            false, &exitCode)) {
        return exitCode;
    }
    QCoreApplication app(argc, argv);
    Sink sink;
    // The adaptor is owned by `sink` as its parent and must exist before registerObject so that
    // the interface is exported with the object.
    new NotificationsAdaptor(&sink);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is claimed, so once a client sees the name, the
    // path already answers. Any failure exits with 1.
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &sink) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr,
                     "podrix-notification-sink: no session bus, or the name is taken already\n");
        return 1;
    }
    // Printed only after the name is owned, so a test can wait for this line before sending
    // notifications.
    std::printf("notification sink ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_sink.moc"
