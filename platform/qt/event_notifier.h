// The Qt side of platform::EventSource: emits `activated` on the event loop of the thread that
// made it whenever the source is ready. The one place that turns an event source into a Qt
// object; the source stays owned by whoever handed it out and must outlive this notifier.
#pragma once

#include <QObject>

#include "platform/event_source.h"

class QSocketNotifier;

namespace podrix::platform {

class EventNotifier : public QObject {
    Q_OBJECT
public:
    explicit EventNotifier(EventSource source, QObject* parent = nullptr);
    void setEnabled(bool enabled);

Q_SIGNALS:
    void activated();

private:
    QSocketNotifier* m_notifier;
};

}  // namespace podrix::platform
