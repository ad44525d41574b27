/*
 * Opens a serial device for exclusive use and configures it raw at one of six fixed speeds. It
 * then offers deadline-bounded writes and reads on a non-blocking descriptor, waiting with poll.
 * SerialPort owns the descriptor through Impl, and its destructor closes it, which also drops the
 * flock taken in Open. Open reports why it refused through an optional out parameter.
 * SerialPortAccessOf finds the device's group and whether the user belongs to it, both in the
 * group database and in the running process.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace podrix::platform {
namespace {

// Monotonic milliseconds, so deadlines are unaffected when the wall clock is changed.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Only these six rates map to termios constants; any other rate makes Open fail with kSetSettings.
bool SpeedConstant(int baudRate, speed_t& speed) {
    switch (baudRate) {
        case 9600:
            speed = B9600;
            return true;
        case 19200:
            speed = B19200;
            return true;
        case 38400:
            speed = B38400;
            return true;
        case 57600:
            speed = B57600;
            return true;
        case 115200:
            speed = B115200;
            return true;
        case 230400:
            speed = B230400;
            return true;
        default:
            return false;
    }
}

// Closes `fd` when one is open (callers pass -1 when not) and fills `failure` only when given;
// always null, so Open can return it directly.
std::unique_ptr<SerialPort> Refuse(SerialOpenFailure* failure, SerialOpenFailure::Kind kind,
                                   std::string reason, int fd) {
    if (fd >= 0) ::close(fd);
    if (failure != nullptr) {
        failure->kind = kind;
        failure->reason = std::move(reason);
    }
    return nullptr;
}

}  // namespace

struct SerialPort::Impl {
    int fd = -1;
};

SerialPort::SerialPort(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SerialPort::~SerialPort() {
    ::close(m_impl->fd);  // also releases the flock
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& devicePath, int baudRate,
                                             SerialOpenFailure* failure) {
    using Kind = SerialOpenFailure::Kind;
    // Cleared first so a successful open never reports an old failure.
    if (failure != nullptr) *failure = SerialOpenFailure{};
    // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK lets Write and
    // Read wait with poll under their own deadlines.
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM) return Refuse(failure, Kind::kNoPermission, {}, -1);
        return Refuse(failure, Kind::kCannotOpen, std::strerror(err), -1);
    }
    if (!::isatty(fd)) return Refuse(failure, Kind::kNotSerial, {}, fd);
    // LOCK_NB makes a port already locked by another open fail at once as kInUse instead of
    // blocking.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(failure, Kind::kInUse, {}, fd);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return Refuse(failure, Kind::kReadSettings, std::strerror(errno), fd);
    }
    speed_t speed = B0;
    if (!SpeedConstant(baudRate, speed)) {
        return Refuse(failure, Kind::kSetSettings, "unsupported speed", fd);
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores modem control lines and CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // One stop bit, no parity, no hardware flow control; with the 8 data bits from cfmakeraw this
    // is 8N1.
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // Software flow control is off, so the XON and XOFF byte values arrive as plain data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Both zero: read returns at once with whatever is buffered, and all waiting is done by poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return Refuse(failure, Kind::kSetSettings, std::strerror(errno), fd);
    }
    ::tcflush(fd, TCIOFLUSH);
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    return std::unique_ptr<SerialPort>(new SerialPort(std::move(impl)));
}

// The timeout covers the whole call, not each chunk; on false some bytes may already have gone
// out, and only `done` knew how many.
bool SerialPort::Write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
    const int fd = m_impl->fd;
    const std::int64_t deadline = NowMs() + timeoutMs;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A full output buffer (EAGAIN) or an interrupt falls through to wait for room until the
        // deadline.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // An interrupted poll just loops back to try the write again.
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
        if (p.revents & (POLLHUP | POLLERR)) return false;
    }
    return true;
}

// Returns after the first chunk read, at most `capacity` bytes, rather than filling the buffer;
// `got` stays 0 for kTimeout and kGone.
SerialPort::ReadResult SerialPort::Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                                        std::size_t& got) {
    const int fd = m_impl->fd;
    got = 0;
    const std::int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const std::int64_t left = deadline - NowMs();
        pollfd p{fd, POLLIN, 0};
        // A passed deadline still polls once without waiting, so data already there is returned
        // even with a zero timeout.
        int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ReadResult::kGone;
        if (r == 0) return ReadResult::kTimeout;
        if (p.revents & POLLIN) {
            ssize_t n = ::read(fd, buffer, capacity);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return ReadResult::kData;
            }
            // EAGAIN after POLLIN loops back to poll with the remaining time.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return ReadResult::kGone;  // EOF or EIO: the device is gone
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return ReadResult::kGone;
    }
}

// Drops bytes that were received but not yet read.
void SerialPort::DiscardInput() {
    ::tcflush(m_impl->fd, TCIFLUSH);
}

SerialPortAccess SerialPortAccessOf(const std::string& devicePath) {
    SerialPortAccess access;
    // Defaults stay when the lookups below fail, so the result always names some group and user.
    access.group = "dialout";
    access.user = "$USER";
    struct stat st {};
    // When stat fails, gid stays 0 and the membership checks below compare against it.
    gid_t gid = 0;
    if (::stat(devicePath.c_str(), &st) == 0) {
        gid = st.st_gid;
        if (struct group* g = ::getgrgid(st.st_gid)) access.group = g->gr_name;
    }
    if (passwd* pw = ::getpwuid(::getuid())) {
        access.user = pw->pw_name;
        // getgrouplist returns -1 when 64 slots are too few and sets count to the needed size, so
        // the list is grown and fetched again.
        int count = 64;
        std::vector<gid_t> groups(count);
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
            groups.resize(count);
            ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count);
        }
        for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i)
            access.inGroupList = access.inGroupList || groups[i] == gid;
    }
    // inSession looks at the process's own effective and supplementary groups, while inGroupList
    // reads the group database, so the two can differ.
    access.inSession = ::getegid() == gid;
    // With size 0, getgroups only returns how many supplementary groups there are.
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> mine(n > 0 ? n : 0);
    if (n > 0 && ::getgroups(n, mine.data()) == n) {
        for (gid_t g : mine) access.inSession = access.inSession || g == gid;
    }
    return access;
}

}  // namespace podrix::platform
