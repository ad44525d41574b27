// The event-loop glue both programs share: pedometers plugged in and pulled out, and requests
// to end the program, each delivered to a handler on the Qt event loop of the thread that made
// the object. Use each object only from that thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/device_monitor.h"
#include "platform/termination_requests.h"

namespace podrix::platform {

class EventNotifier;

class DeviceNotifications {
public:
    using Handler = std::function<void(DeviceEvent::Kind)>;

    DeviceNotifications();
    ~DeviceNotifications();
    DeviceNotifications(const DeviceNotifications&) = delete;
    DeviceNotifications& operator=(const DeviceNotifications&) = delete;

    // Starts watching; every arrival or removal then reaches `handler`. False (logged by the
    // monitor) when the system offers no device notifications at all.
    bool Start(Handler handler);

private:
    DeviceMonitor m_monitor;
    Handler m_handler;
    std::unique_ptr<EventNotifier> m_notifier;
};

class TerminationWatch {
public:
    // `requests` comes from TerminationRequests::Catch (which a program calls early, before
    // anything worth ending cleanly); null means nothing is watched.
    TerminationWatch(std::unique_ptr<TerminationRequests> requests, std::function<void()> handler);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    std::unique_ptr<TerminationRequests> m_requests;
    std::function<void()> m_handler;
    std::unique_ptr<EventNotifier> m_notifier;
};

}  // namespace podrix::platform
