// Process handles (pidfd) through the raw system calls: Debian 12's <sys/pidfd.h> lacks the C
// linkage for C++ callers. Internal to the Linux platform library and its tests.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace podrix::platform {

// A descriptor that stays bound to this one process (readable once it has ended); -1 with
// errno set on failure (ESRCH: no such process, ENOSYS: kernel too old).
inline int PidFdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

inline bool PidFdSendSignal(int pidFd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0) == 0;
}

}  // namespace podrix::platform
