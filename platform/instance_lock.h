// One running copy per user and program: a named lock ("CPodrixApp", "CPodrixCOMApp") held for
// the life of the process. It is an flock on a file in RuntimeDir(), so the system drops it when
// the process ends in any way: a crash leaves no stale lock behind. The lock's descriptor is not
// inherited by programs this one starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace podrix::platform {

class InstanceLock {
public:
    enum class State {
        kAcquired,       // this object holds the lock
        kHeldElsewhere,  // another copy holds it
        kUnavailable,    // no usable runtime folder or lock file (logged)
    };

    // Tries once to take the lock `name`; never waits.
    explicit InstanceLock(std::string_view name);
    // Releases the lock if it was acquired.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return m_state; }
    bool Acquired() const { return m_state == State::kAcquired; }
    // For kUnavailable: what is wrong (the runtime folder and why, or the lock file).
    const std::string& Problem() const { return m_problem; }

private:
    std::string m_problem;
    std::intptr_t m_handle = -1;  // the system's handle of the lock file
    State m_state = State::kUnavailable;
};

}  // namespace podrix::platform
