// Arrival and removal of serial ports, for whatever event loop a program runs: the monitor
// exposes one event source that becomes ready when something may have changed, and
// Dispatch() turns what happened into events. Sources on Linux: a udev monitor on the tty
// subsystem where a udev daemon runs, else inotify on /dev; and inotify on the virtual-device
// folder (a virtual pedometer registering is an arrival, unregistering or dying a removal).
//
// Events are computed by comparing the present ports (ListSerialPorts) with those seen before,
// so they are never duplicated and a port already present at Start() raises no arrival.
// Thread safety: one thread at a time (the event-loop thread).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/event_source.h"
#include "platform/serial_ports.h"

namespace podrix::platform {

struct DeviceEvent {
    enum class Kind { kArrival, kRemoval };
    Kind kind = Kind::kArrival;
    SerialPortInfo port;
};

class DeviceMonitor {
public:
    using Callback = std::function<void(const DeviceEvent&)>;

    DeviceMonitor();
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Takes the first snapshot and opens the sources. False (and a log line) when no source
    // could be opened at all.
    bool Start();
    // Ready when Dispatch has work; invalid before Start. Owned by the monitor.
    EventSource Events() const;
    // Drains the sources without blocking and reports the changes, oldest first.
    void Dispatch(const Callback& callback);
    // For programs without an event loop: waits up to timeoutMs for the event source, then
    // dispatches. Returns the number of events delivered.
    int WaitAndDispatch(int timeoutMs, const Callback& callback);
    // "udev" or "inotify": how real ports are watched (for the log and tests).
    std::string Backend() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace podrix::platform
