/*
 * Lists serial ports under COM-style numbers. Real tty devices found through udev get numbers from
 * fixed ranges. Virtual ports are pseudo-terminals announced by "COMn.dev" files in a per-user
 * runtime folder; each file stays live only while its registering process holds an flock on it.
 * ListSerialPorts merges both sorted by number, with a real port winning a clash; SerialPortPath
 * maps a number back to a device. RegisterVirtualPort serializes on a lock file in that folder,
 * picks a free number and publishes the file already locked; destroying the registration removes
 * it.
 */
#include "platform/serial_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "foundation/logging.h"
#include "platform/paths.h"

namespace podrix::platform {
namespace {

// A node "prefix" + k maps to base + k for k below count.
struct Range {
    const char* prefix;
    int base;
    int count;
};
// ttyS0 is COM1, ttyS98 is COM99, ttyUSB0 is COM100 and ttyACM5 is COM205; ttyS99 and ttyUSB100
// get no number.
constexpr Range kRanges[] = {{"ttyS", 1, 99}, {"ttyUSB", 100, 100}, {"ttyACM", 200, 100}};
// Six digits, the most ParsePortText accepts.
constexpr int kMaxPortNumber = 999999;
// Where the search for a free number starts when the caller passes 0.
constexpr int kFirstVirtualNumber = 3;
constexpr const char* kRegistrationSuffix = ".dev";

// The empty string is not all digits, so callers also reject missing numbers.
bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// stat follows symbolic links, so a link to a character device counts.
bool IsCharDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// e.g. "USB Serial Device (COM100)".
std::string FriendlyName(const std::string& description, const std::string& portText) {
    return description + " (" + portText + ")";
}

// Strips only spaces, not tabs or newlines.
std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ')) s.remove_suffix(1);
    return std::string(s);
}

// A registration file: "key=value" lines. Only a pseudo-terminal path is accepted, so a file in
// the folder cannot point the programs at some other device or file.
struct Registration {
    std::string portText;
    std::string path;
    std::string name;
};

// Accepts "/dev/pts/" followed by 1 to 9 digits, so "/dev/pts/3" passes while "/dev/pts/../ttyS0"
// and "/dev/pts/" do not.
bool IsPtyPath(std::string_view path) {
    constexpr std::string_view kPts = "/dev/pts/";
    return path.substr(0, kPts.size()) == kPts && AllDigits(path.substr(kPts.size())) &&
           path.size() < kPts.size() + 10;
}

// The value is everything after the first '=', the last line for a key wins, and other keys such
// as pid are ignored; valid only with a port number above 0 and a pty path.
bool ParseRegistration(const std::string& text, Registration& out) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // For an unterminated last line end is text.size(), so pos moves past the end and the loop
        // stops.
        pos = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "port") out.portText = std::string(value);
        if (key == "path") out.path = std::string(value);
        if (key == "name") out.name = std::string(value);
    }
    return ParsePortText(out.portText) > 0 && IsPtyPath(out.path);
}

// Reads live registrations; a file whose lock nobody holds was left by a process that died.
std::vector<SerialPortInfo> ListVirtualPorts(const std::string& dir) {
    std::vector<SerialPortInfo> ports;
    if (dir.empty()) return ports;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return ports;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // 4 is the length of ".dev"; a name that is only ".dev" is skipped too.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, kRegistrationSuffix) != 0)
            continue;
        const std::string file = dir + "/" + name;
        int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        // Taking a shared lock succeeds only when no process holds the exclusive lock its
        // registrar keeps, so the file is stale; it is skipped, not deleted.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {  // nobody holds it: stale
            ::close(fd);
            continue;
        }
        // The loop stops once the text reaches 4096 bytes; the last read can still add up to 1023
        // more.
        std::string text;
        char buf[1024];
        ssize_t n;
        while (text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
        ::close(fd);
        Registration reg;
        // The file name must match its own port line, so COM7.dev cannot announce COM8, and the
        // pty must exist right now.
        if (!ParseRegistration(text, reg) || reg.portText + kRegistrationSuffix != name ||
            !IsCharDevice(reg.path)) {
            continue;
        }
        SerialPortInfo info;
        info.portText = reg.portText;
        info.portNumber = ParsePortText(reg.portText);
        info.devicePath = reg.path;
        info.friendlyName = FriendlyName(SanitizeDescription(reg.name), reg.portText);
        info.isVirtual = true;
        ports.push_back(std::move(info));
    }
    ::closedir(d);
    return ports;
}

// Empty when the device is null or lacks the attribute; surrounding spaces are trimmed.
std::string SysAttr(udev_device* dev, const char* name) {
    const char* v = dev != nullptr ? udev_device_get_sysattr_value(dev, name) : nullptr;
    return v != nullptr ? Trim(v) : std::string();
}

std::vector<SerialPortInfo> ListRealPorts() {
    std::vector<SerialPortInfo> ports;
    udev* u = udev_new();
    if (u == nullptr) return ports;
    udev_enumerate* en = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(en, "tty");
    udev_enumerate_scan_devices(en);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
        udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
        if (dev == nullptr) continue;
        const char* sysname = udev_device_get_sysname(dev);
        // Only names within the ranges get a number; others such as tty1 give -1 and are skipped.
        const int number = sysname != nullptr ? PortNumberForNode(sysname) : -1;
        if (number > 0) {
            const char* node = udev_device_get_devnode(dev);
            // Without a device node from udev the path falls back to "/dev/" plus the kernel name.
            std::string path = node != nullptr ? node : std::string("/dev/") + sysname;
            std::string description;
            udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
            bool present = IsCharDevice(path);
            if (usb != nullptr) {
                description = DescribeUsbSerial(SysAttr(usb, "idVendor"), SysAttr(usb, "idProduct"),
                                                SysAttr(usb, "product"));
            } else if (std::strncmp(sysname, "ttyS", 4) == 0) {
                // The kernel lists ttyS0..31 whether or not a UART is there; type 0 means none.
                std::string type = SysAttr(dev, "type");
                // A ttyS entry counts only when its node exists and the type attribute is present
                // and not "0".
                present = present && !type.empty() && type != "0";
                description = "Communications Port";
            } else {
                description = "USB Serial Device";
            }
            if (present) {
                SerialPortInfo info;
                info.portNumber = number;
                info.portText = PortText(number);
                info.devicePath = path;
                info.friendlyName = FriendlyName(description, info.portText);
                ports.push_back(std::move(info));
            }
        }
        udev_device_unref(dev);
    }
    udev_enumerate_unref(en);
    udev_unref(u);
    return ports;
}

}  // namespace

// Digits must be 1 to 3 long with no leading zero, so each number has one node name: "ttyUSB07"
// gives -1.
int PortNumberForNode(std::string_view nodeName) {
    for (const Range& r : kRanges) {
        std::string_view prefix(r.prefix);
        if (nodeName.substr(0, prefix.size()) != prefix) continue;
        std::string_view digits = nodeName.substr(prefix.size());
        if (!AllDigits(digits) || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
            return -1;
        const int k = std::stoi(std::string(digits));
        // The first prefix that matches decides; k at or above count gives -1 rather than trying
        // later ranges.
        return k < r.count ? r.base + k : -1;
    }
    return -1;
}

// The inverse of PortNumberForNode: 105 gives "ttyUSB5"; 0 and numbers from 300 up give "".
std::string NodeForPortNumber(int portNumber) {
    for (const Range& r : kRanges) {
        if (portNumber >= r.base && portNumber < r.base + r.count)
            return r.prefix + std::to_string(portNumber - r.base);
    }
    return {};
}

std::string PortText(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

// Needs "COM" plus 1 to 6 digits with no leading zero, so "COM0" and "COM07" give -1 and stoi
// cannot overflow.
int ParsePortText(std::string_view portText) {
    if (portText.substr(0, 3) != "COM") return -1;
    std::string_view digits = portText.substr(3);
    if (!AllDigits(digits) || digits.size() > 6 || digits[0] == '0') return -1;
    return std::stoi(std::string(digits));
}

// Drops control characters and parentheses, so a description cannot imitate the " (COMn)" part
// FriendlyName adds, and caps it at 128 bytes.
std::string SanitizeDescription(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '(' || c == ')') continue;
        out.push_back(static_cast<char>(c));
    }
    if (out.size() > 128) {
        std::size_t cut = 128;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return Trim(out);
}

std::string DescribeUsbSerial(std::string_view vendorId, std::string_view productId,
                              std::string_view productString) {
    struct Known {
        const char* vendor;
        const char* product;
        const char* description;
    };
    // Matched on exact lowercase hex id strings; otherwise the sanitized product string, or a
    // generic name if that is empty.
    static const Known kKnown[] = {
        {"10c4", "ea60", "Silicon Labs CP210x USB to UART Bridge"},
        {"0403", "6001", "USB Serial Port"},
        {"1a86", "7523", "USB-SERIAL CH340"},
        {"067b", "2303", "Prolific USB-to-Serial Comm Port"},
    };
    for (const Known& k : kKnown) {
        if (vendorId == k.vendor && productId == k.product) return k.description;
    }
    std::string product = SanitizeDescription(productString);
    return product.empty() ? "USB Serial Device" : product;
}

// Creates the folder with mode 0700 when missing; lstat refuses a symbolic link, a non-folder or a
// folder owned by someone else.
std::string VirtualDeviceDir() {
    std::string runtime = RuntimeDir();
    if (runtime.empty()) return {};
    std::string dir = runtime + "/devices";
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return dir;
}

// Real ports go in first, so a virtual port with the same number is dropped and logged.
std::vector<SerialPortInfo> ListSerialPorts() {
    std::vector<SerialPortInfo> ports = ListRealPorts();
    std::set<int> taken;
    for (const SerialPortInfo& p : ports) taken.insert(p.portNumber);
    for (SerialPortInfo& v : ListVirtualPorts(VirtualDeviceDir())) {
        if (taken.insert(v.portNumber).second) {
            ports.push_back(std::move(v));
        } else {
            podrix::LogMajor("virtual port %s shadowed by a device with the same number",
                             v.portText.c_str());
        }
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return a.portNumber < b.portNumber;
    });
    return ports;
}

// A real node for the number wins over a registration; empty when neither exists.
std::string SerialPortPath(int portNumber) {
    std::string node = NodeForPortNumber(portNumber);
    if (!node.empty() && IsCharDevice("/dev/" + node)) return "/dev/" + node;
    for (const SerialPortInfo& v : ListVirtualPorts(VirtualDeviceDir())) {
        if (v.portNumber == portNumber) return v.devicePath;
    }
    return {};
}

VirtualPortRegistration::~VirtualPortRegistration() {
    if (m_handle < 0) return;
    const int fd = static_cast<int>(m_handle);
    // Remove the name only if it still is ours (a later registration may have replaced it).
    struct stat mine {
    }, there{};
    // Compares inode and device of the held descriptor with whatever file the name now points to.
    if (::fstat(fd, &mine) == 0 && ::stat(m_file.c_str(), &there) == 0 &&
        mine.st_ino == there.st_ino && mine.st_dev == there.st_dev) {
        ::unlink(m_file.c_str());
    }
    ::close(fd);
}

// A portNumber of 0 asks for the lowest free number from kFirstVirtualNumber upward.
std::unique_ptr<VirtualPortRegistration> RegisterVirtualPort(int portNumber,
                                                             const std::string& devicePath,
                                                             const std::string& description,
                                                             std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    if (!IsPtyPath(devicePath)) return fail("not a pseudo-terminal: " + devicePath);
    if (portNumber < 0 || portNumber > kMaxPortNumber) return fail("port number out of range");
    const std::string dir = VirtualDeviceDir();
    if (dir.empty()) return fail("the virtual-device folder is not available");

    // One registration at a time, so two devices never pick the same number.
    const std::string lockPath = dir + "/.lock";
    // The blocking lock waits for any concurrent registration; the guard below closes the
    // descriptor, and so drops the lock, on every return.
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        if (lockFd >= 0) ::close(lockFd);
        return fail(std::string("cannot lock ") + lockPath + ": " + std::strerror(errno));
    }
    struct LockGuard {
        int fd;
        ~LockGuard() { ::close(fd); }
    } guard{lockFd};

    // A number counts as taken when it is a listed real port, a live registration, or has a device
    // node even if udev did not list it.
    std::set<int> taken;
    for (const SerialPortInfo& p : ListRealPorts()) taken.insert(p.portNumber);
    for (const SerialPortInfo& p : ListVirtualPorts(dir)) taken.insert(p.portNumber);
    auto nodeExists = [](int n) {
        std::string node = NodeForPortNumber(n);
        return !node.empty() && IsCharDevice("/dev/" + node);
    };
    if (portNumber == 0) {
        portNumber = kFirstVirtualNumber;
        while (portNumber <= kMaxPortNumber && (taken.count(portNumber) || nodeExists(portNumber)))
            ++portNumber;
    } else if (taken.count(portNumber) || nodeExists(portNumber)) {
        return fail(PortText(portNumber) + " is already in use");
    }

    auto reg = std::unique_ptr<VirtualPortRegistration>(new VirtualPortRegistration);
    reg->m_portNumber = portNumber;
    reg->m_portText = PortText(portNumber);
    reg->m_devicePath = devicePath;
    reg->m_file = dir + "/" + reg->m_portText + kRegistrationSuffix;
    // The leading dot and the missing ".dev" suffix keep ListVirtualPorts from reading the
    // half-written file; the pid keeps two processes' temporary names apart.
    const std::string temp = dir + "/." + reg->m_portText + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot create " + temp + ": " + std::strerror(errno));
    const std::string text = "port=" + reg->m_portText + "\npath=" + devicePath +
                             "\nname=" + SanitizeDescription(description) +
                             "\npid=" + std::to_string(::getpid()) + "\n";
    // Locked before it becomes visible, so no reader ever takes it for stale.
    if (::flock(fd, LOCK_EX) != 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::rename(temp.c_str(), reg->m_file.c_str()) != 0) {
        // errno is saved before close and unlink can change it.
        const std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return fail("cannot register " + reg->m_portText + ": " + why);
    }
    // The descriptor stays open, holding the lock that marks the file live, until the destructor
    // closes it.
    reg->m_handle = fd;
    return reg;
}

}  // namespace podrix::platform
