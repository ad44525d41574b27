// One open serial port: raw bytes at a given speed, 8 data bits, no parity, one stop bit, no
// flow control, held exclusively by this process while the object lives. Every wait is bounded
// by the caller's time-out. (Which ports exist and their numbers: serial_ports.h.)
//
// Nothing here logs: a failed open says what kind of failure it was and the system's reason,
// and the caller words the log line. Thread safety: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace podrix::platform {

struct SerialOpenFailure {
    enum class Kind {
        kNone,
        kCannotOpen,    // missing, gone, ...: `reason` tells
        kNoPermission,  // the user may not open the device (see SerialPortAccessOf)
        kNotSerial,     // the path is no serial port
        kInUse,         // another program holds it
        kReadSettings,  // its line settings cannot be read
        kSetSettings,   // the speed or framing cannot be set (also: a speed the system lacks)
    };
    Kind kind = Kind::kNone;
    std::string reason;  // the system's words; empty for kNoPermission, kNotSerial, kInUse
};

class SerialPort {
public:
    enum class ReadResult { kData, kTimeout, kGone };

    // Opens `devicePath` exclusively, sets the line to `baudRate` 8N1 raw and drops whatever
    // was waiting in either direction. Null, with *failure filled, when any of that fails.
    static std::unique_ptr<SerialPort> Open(const std::string& devicePath, int baudRate,
                                            SerialOpenFailure* failure);
    // Closes the port, which also gives up the exclusive hold.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Writes all bytes within timeoutMs, or returns false (time-out, or the device is gone).
    bool Write(const std::uint8_t* data, std::size_t size, int timeoutMs);
    // Waits at most timeoutMs for input: kData with got > 0 bytes (at most `capacity`),
    // kTimeout, or kGone when the device went away (unplugged).
    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs, std::size_t& got);
    // Drops whatever input is waiting.
    void DiscardInput();

private:
    struct Impl;
    explicit SerialPort(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// What decides whether this user may open a device: the group owning the device node ("dialout"
// when unknown), the user's name ("$USER" when unknown), whether the user is listed in that
// group and whether this process already has it.
struct SerialPortAccess {
    std::string group;
    std::string user;
    bool inGroupList = false;
    bool inSession = false;
};
SerialPortAccess SerialPortAccessOf(const std::string& devicePath);

}  // namespace podrix::platform
