#include "device/serial_link.h"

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

#include "foundation/logging.h"
#include "platform/serial_ports.h"

namespace podrix::kivlink {
namespace {

class TermiosLink : public SerialLink {
public:
    explicit TermiosLink(int fd) : m_fd(fd) {}
    ~TermiosLink() override { ::close(m_fd); }  // also releases the flock

    bool Write(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
        const std::int64_t deadline = NowMs() + timeoutMs;
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(m_fd, data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            const std::int64_t left = deadline - NowMs();
            if (left <= 0) return false;
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
            if (p.revents & (POLLHUP | POLLERR)) return false;
        }
        return true;
    }

    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                    std::size_t& got) override {
        got = 0;
        const std::int64_t deadline = NowMs() + timeoutMs;
        for (;;) {
            const std::int64_t left = deadline - NowMs();
            pollfd p{m_fd, POLLIN, 0};
            int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return ReadResult::kGone;
            if (r == 0) return ReadResult::kTimeout;
            if (p.revents & POLLIN) {
                ssize_t n = ::read(m_fd, buffer, capacity);
                if (n > 0) {
                    got = static_cast<std::size_t>(n);
                    return ReadResult::kData;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return ReadResult::kGone;  // EOF or EIO: the device is gone
            }
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return ReadResult::kGone;
        }
    }

    void DiscardInput() override { ::tcflush(m_fd, TCIFLUSH); }

    std::int64_t NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    int m_fd;
};

void LogPermissionProblem(const std::string& portText, const std::string& path) {
    struct stat st {};
    std::string groupName = "dialout";
    gid_t gid = 0;
    if (::stat(path.c_str(), &st) == 0) {
        gid = st.st_gid;
        if (struct group* g = ::getgrgid(st.st_gid)) groupName = g->gr_name;
    }
    std::string user = "$USER";
    bool inList = false;
    if (passwd* pw = ::getpwuid(::getuid())) {
        user = pw->pw_name;
        int count = 64;
        std::vector<gid_t> groups(count);
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
            groups.resize(count);
            ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count);
        }
        for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i)
            inList = inList || groups[i] == gid;
    }
    bool inSession = ::getegid() == gid;
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> mine(n > 0 ? n : 0);
    if (n > 0 && ::getgroups(n, mine.data()) == n) {
        for (gid_t g : mine) inSession = inSession || g == gid;
    }
    podrix::LogMajor("%s",
                     PermissionAdvice(portText, path, groupName, user, inList, inSession).c_str());
}

}  // namespace

std::string PermissionAdvice(const std::string& portText, const std::string& path,
                             const std::string& group, const std::string& user, bool inGroupList,
                             bool inSession) {
    std::string text = "kivlink: cannot open " + portText + " (" + path + "): permission denied; ";
    if (inGroupList && !inSession) {
        return text + "user " + user + " was added to group '" + group +
               "' but this session does not have it yet: log out and log in again";
    }
    if (inSession) {
        return text + "the device node does not allow group '" + group +
               "' to read and write it: check its mode (ls -l " + path + ")";
    }
    return text + "the port belongs to group '" + group + "' and user " + user +
           " is not in it: run 'sudo usermod -aG " + group + " " + user +
           "', then log out and log in again";
}

std::unique_ptr<SerialLink> OpenSerialDevice(const std::string& path, const std::string& portText) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM) {
            LogPermissionProblem(portText, path);
        } else {
            podrix::LogMajor("kivlink: cannot open %s (%s): %s", portText.c_str(), path.c_str(),
                             std::strerror(err));
        }
        return nullptr;
    }
    if (!::isatty(fd)) {
        podrix::LogMajor("kivlink: %s (%s) is not a serial port", portText.c_str(), path.c_str());
        ::close(fd);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        podrix::LogMajor("kivlink: %s (%s) is in use by another program", portText.c_str(),
                         path.c_str());
        ::close(fd);
        return nullptr;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        podrix::LogMajor("kivlink: %s (%s): cannot read the line settings: %s", portText.c_str(),
                         path.c_str(), std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        podrix::LogMajor("kivlink: %s (%s): cannot set the line to 115200 8N1: %s",
                         portText.c_str(), path.c_str(), std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    ::tcflush(fd, TCIOFLUSH);
    return std::make_unique<TermiosLink>(fd);
}

std::unique_ptr<SerialLink> OpenSerialPort(int portNumber) {
    const std::string portText = podrix::platform::PortText(portNumber);
    const std::string path = podrix::platform::SerialPortPath(portNumber);
    if (path.empty()) {
        podrix::LogMajor("kivlink: %s is not present", portText.c_str());
        return nullptr;
    }
    return OpenSerialDevice(path, portText);
}

}  // namespace podrix::kivlink
