#include "platform/qt/event_notifier.h"

#include <QSocketNotifier>

namespace podrix::platform {

// On Linux every event source is a descriptor that turns readable.
EventNotifier::EventNotifier(EventSource source, QObject* parent)
    : QObject(parent),
      m_notifier(
          new QSocketNotifier(static_cast<qintptr>(source.native), QSocketNotifier::Read, this)) {
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { Q_EMIT activated(); });
}

void EventNotifier::setEnabled(bool enabled) {
    m_notifier->setEnabled(enabled);
}

}  // namespace podrix::platform
