/*
 * Connects the device monitor and the termination requests to the Qt event loop through
 * EventNotifiers. DeviceNotifications stores the handler only after the monitor has started, and
 * each activation dispatches the pending device events to it by kind. TerminationWatch makes no
 * notifier for null requests, and it calls its handler only when Take reports a request.
 */
#include "platform/qt/program_events.h"

#include "platform/qt/event_notifier.h"

namespace podrix::platform {

DeviceNotifications::DeviceNotifications() = default;
DeviceNotifications::~DeviceNotifications() = default;

bool DeviceNotifications::Start(Handler handler) {
    if (!m_monitor.Start()) return false;
    m_handler = std::move(handler);
    m_notifier = std::make_unique<EventNotifier>(m_monitor.Events());
    QObject::connect(m_notifier.get(), &EventNotifier::activated, [this] {
        m_monitor.Dispatch([this](const DeviceEvent& event) { m_handler(event.kind); });
    });
    return true;
}

TerminationWatch::TerminationWatch(std::unique_ptr<TerminationRequests> requests,
                                   std::function<void()> handler)
    : m_requests(std::move(requests)), m_handler(std::move(handler)) {
    if (!m_requests) return;
    m_notifier = std::make_unique<EventNotifier>(m_requests->Ready());
    QObject::connect(m_notifier.get(), &EventNotifier::activated, [this] {
        if (m_requests->Take()) m_handler();
    });
}

TerminationWatch::~TerminationWatch() = default;

}  // namespace podrix::platform
