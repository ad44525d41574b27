// Something an event loop can wait on at no cost (a descriptor on Linux, a handle elsewhere),
// handed out by a platform object that keeps owning it. Only the event-loop glue
// (platform/qt/event_notifier.h) looks inside; everyone else passes it on.
#pragma once

#include <cstdint>

namespace podrix::platform {

struct EventSource {
    std::intptr_t native = -1;
    bool IsValid() const { return native >= 0; }
};

}  // namespace podrix::platform
