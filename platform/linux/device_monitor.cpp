/*
 * Watches for port changes through one epoll descriptor that gathers a udev netlink monitor on tty
 * (when /run/udev/control exists) or else inotify on /dev, plus inotify on the virtual-device
 * folder. Dispatch empties every source and only notes whether anything relevant came; it then
 * lists the ports again with ListSerialPorts and compares them by key with the snapshot in
 * Impl::known, so events are differences between snapshots, not translated kernel messages. Start
 * must come first: until then epollFd is -1, and Dispatch and WaitAndDispatch do nothing.
 * WaitAndDispatch adds a poll on the epoll descriptor for callers without an event loop.
 */
#include "platform/device_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "foundation/logging.h"

namespace podrix::platform {
namespace {

bool IsSerialNodeName(const char* name) {
    return PortNumberForNode(name) > 0;
}

// Reads until read gives 0 or -1 (EAGAIN, as the descriptor is non-blocking), so no old event
// keeps epoll reporting it ready. For /dev only names PortNumberForNode accepts count; a queue
// overflow always counts, since lost events may hide a change.
void DrainInotify(int fd, bool filterSerial, bool& relevant) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if (!filterSerial || (ev->len > 0 && IsSerialNodeName(ev->name))) relevant = true;
            if (ev->mask & IN_Q_OVERFLOW) relevant = true;
            // Each record is the header plus ev->len name bytes; with len 16 the next record
            // starts sizeof(inotify_event) + 16 bytes on.
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

}  // namespace

struct DeviceMonitor::Impl {
    int epollFd = -1;
    udev* udevContext = nullptr;
    udev_monitor* udevMonitor = nullptr;
    int devInotify = -1;                          // /dev, where no udev daemon runs
    int virtualInotify = -1;                      // the virtual-device folder
    // The same port text under a new path is a different key, so it shows up as a removal and an
    // arrival.
    std::map<std::string, SerialPortInfo> known;  // by port text + path

    ~Impl() {
        if (udevMonitor != nullptr) udev_monitor_unref(udevMonitor);
        if (udevContext != nullptr) udev_unref(udevContext);
        if (devInotify >= 0) ::close(devInotify);
        if (virtualInotify >= 0) ::close(virtualInotify);
        if (epollFd >= 0) ::close(epollFd);
    }

    // Port text and path joined by a newline, so two ports differing in either never share a key.
    static std::string Key(const SerialPortInfo& p) { return p.portText + "\n" + p.devicePath; }

    void Snapshot() {
        known.clear();
        for (SerialPortInfo& p : ListSerialPorts()) known.emplace(Key(p), std::move(p));
    }

    bool Add(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
    }
};

DeviceMonitor::DeviceMonitor() : m_impl(std::make_unique<Impl>()) {}
DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::Start() {
    Impl& m = *m_impl;
    // A second Start neither reopens the sources nor takes a new snapshot.
    if (m.epollFd >= 0) return true;
    m.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m.epollFd < 0) {
        podrix::LogMajor("device monitor: epoll_create1 failed: %s", std::strerror(errno));
        return false;
    }
    bool any = false;
    // Events from the udev daemon come after its rules ran, so the node and its rights are in
    // place; without a daemon only the kernel creates nodes, which inotify on /dev sees.
    if (::access("/run/udev/control", F_OK) == 0) {
        m.udevContext = udev_new();
        if (m.udevContext != nullptr)
            m.udevMonitor = udev_monitor_new_from_netlink(m.udevContext, "udev");
        // When any of the four steps fails the monitor is dropped, so the /dev inotify fallback
        // below takes over.
        if (m.udevMonitor != nullptr &&
            udev_monitor_filter_add_match_subsystem_devtype(m.udevMonitor, "tty", nullptr) >= 0 &&
            udev_monitor_enable_receiving(m.udevMonitor) >= 0 &&
            m.Add(udev_monitor_get_fd(m.udevMonitor))) {
            any = true;
        } else if (m.udevMonitor != nullptr) {
            udev_monitor_unref(m.udevMonitor);
            m.udevMonitor = nullptr;
        }
    }
    // Reached also when /run/udev/control is absent, or udev_new failed.
    if (m.udevMonitor == nullptr) {
        m.devInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m.devInotify >= 0 &&
            ::inotify_add_watch(m.devInotify, "/dev",
                                IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB) >=
                0 &&
            m.Add(m.devInotify)) {
            any = true;
        } else {
            podrix::LogMajor("device monitor: cannot watch /dev: %s", std::strerror(errno));
        }
    }
    const std::string dir = VirtualDeviceDir();
    if (!dir.empty()) {
        m.virtualInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_CLOSE_WRITE also fires when a registered device dies: its locked registration file
        // (open for writing) is closed by the kernel.
        if (m.virtualInotify >= 0 &&
            ::inotify_add_watch(m.virtualInotify, dir.c_str(),
                                IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE) >= 0 &&
            m.Add(m.virtualInotify)) {
            any = true;
        } else {
            podrix::LogMajor("device monitor: cannot watch %s: %s", dir.c_str(),
                             std::strerror(errno));
        }
    }
    if (!any) {
        podrix::LogMajor("device monitor: no source of device events could be opened");
        return false;
    }
    // Taken after the sources are open, so a change after the snapshot still wakes the event
    // source; a change just before it is already in the snapshot and raises no event.
    m.Snapshot();
    podrix::LogInfo("device monitor started (%s)", Backend().c_str());
    return true;
}

EventSource DeviceMonitor::Events() const {
    return EventSource{m_impl->epollFd};
}

std::string DeviceMonitor::Backend() const {
    return m_impl->udevMonitor != nullptr ? "udev" : "inotify";
}

void DeviceMonitor::Dispatch(const Callback& callback) {
    Impl& m = *m_impl;
    if (m.epollFd < 0) return;
    bool relevant = false;
    epoll_event evs[8];
    // Timeout 0 never blocks; which descriptor was ready is not looked at, as every source is
    // emptied on each pass until epoll reports none ready.
    while (::epoll_wait(m.epollFd, evs, 8, 0) > 0) {
        if (m.udevMonitor != nullptr) {
            while (udev_device* dev = udev_monitor_receive_device(m.udevMonitor)) {
                relevant = true;
                udev_device_unref(dev);
            }
        }
        if (m.devInotify >= 0) DrainInotify(m.devInotify, true, relevant);
        if (m.virtualInotify >= 0) DrainInotify(m.virtualInotify, false, relevant);
    }
    // Without a relevant event there is no new listing, e.g. for /dev entries that are not serial
    // nodes.
    if (!relevant) return;

    std::map<std::string, SerialPortInfo> now;
    for (SerialPortInfo& p : ListSerialPorts()) now.emplace(Impl::Key(p), std::move(p));
    std::vector<DeviceEvent> events;
    // Removals are reported before arrivals, each group in key order.
    for (const auto& [key, port] : m.known) {
        if (now.count(key) == 0) events.push_back({DeviceEvent::Kind::kRemoval, port});
    }
    for (const auto& [key, port] : now) {
        if (m.known.count(key) == 0) events.push_back({DeviceEvent::Kind::kArrival, port});
    }
    // Updated before any callback runs, so a callback that dispatches again compares against the
    // new list.
    m.known = std::move(now);
    for (const DeviceEvent& ev : events) {
        podrix::LogInfo("device %s: %s %s",
                        ev.kind == DeviceEvent::Kind::kArrival ? "arrival" : "removal",
                        ev.port.portText.c_str(), ev.port.devicePath.c_str());
        if (callback) callback(ev);
    }
}

int DeviceMonitor::WaitAndDispatch(int timeoutMs, const Callback& callback) {
    if (m_impl->epollFd < 0) return 0;
    pollfd pfd{m_impl->epollFd, POLLIN, 0};
    // A timeout or a poll error returns 0 without dispatching; a negative timeoutMs makes poll
    // wait with no limit.
    if (::poll(&pfd, 1, timeoutMs) <= 0) return 0;
    int count = 0;
    // Events are counted by wrapping the callback, also when the caller passed none.
    Dispatch([&](const DeviceEvent& ev) {
        ++count;
        if (callback) callback(ev);
    });
    return count;
}

}  // namespace podrix::platform
