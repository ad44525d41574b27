/*
 * Takes an exclusive, non-blocking flock on a per-name file in the runtime folder to learn whether
 * another copy of the program holds it. The constructor ends in one of three ways. The lock is
 * acquired, and the descriptor is kept until destruction, which releases it. The lock is held
 * elsewhere. Or m_problem says why no lock could be tried.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/logging.h"
#include "platform/paths.h"
#include "platform/runtime_names.h"

namespace podrix::platform {

InstanceLock::InstanceLock(std::string_view name) {
    std::string dir = RuntimeDir(&m_problem);
    std::string file = RuntimeFileName(name);
    if (dir.empty() || file.empty()) {
        // RuntimeDir fills m_problem when it fails. An empty m_problem here means the name gave no
        // usable file name.
        if (m_problem.empty()) m_problem = "no lock name";
        LogMajor("InstanceLock [%.*s]: %s", static_cast<int>(name.size()), name.data(),
                 m_problem.c_str());
        return;
    }
    std::string path = dir + "/" + file + ".lock";
    // O_NOFOLLOW refuses a symbolic link placed at the lock path.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        m_problem = "cannot open the lock file '" + path + "': " + std::strerror(err);
        LogMajor("InstanceLock [%s] open failed: %s", path.c_str(), std::strerror(err));
        return;
    }
    // The file itself is never removed: unlinking a lock file lets two copies lock two files.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_state = State::kAcquired;
        m_handle = fd;
        return;
    }
    int err = errno;
    ::close(fd);
    // EWOULDBLOCK is the normal answer while another process holds the lock, so it is not logged.
    if (err == EWOULDBLOCK) {
        m_state = State::kHeldElsewhere;
    } else {
        m_problem = "cannot lock '" + path + "': " + std::strerror(err);
        LogMajor("InstanceLock [%s] lock failed: %s", path.c_str(), std::strerror(err));
    }
}

InstanceLock::~InstanceLock() {
    // Closing the descriptor releases the flock.
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

}  // namespace podrix::platform
