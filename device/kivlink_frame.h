// Framing of the kivlink serial protocol (docs/kivlink-protocol.md): start byte, length,
// command, sequence, header check, payload, CRC. Shared by the library and the virtual pedometer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace podrix::kivlink {

inline constexpr std::uint8_t kStartByte = 0xA5;
inline constexpr std::size_t kMaxPayload = 1024;
inline constexpr std::size_t kHeaderSize = 6;  // start, length (2), command, sequence, check
inline constexpr std::size_t kFrameOverhead = kHeaderSize + 2;

enum Command : std::uint8_t {
    kMachineInfo = 0x01,
    kGetSettings = 0x02,
    kSetSettings = 0x03,
    kGetWarranty = 0x04,
    kGetD1 = 0x05,
    kSetD1 = 0x06,
    kGetTargets = 0x07,
    kSetTargets = 0x08,
    kCloseHour = 0x09,
    kCloseDay = 0x0A,
    kReadRecords = 0x10,
    kBlock = 0xA0,  // one block of a record stream
    kNak = 0xFF,    // the device saw a frame with a sound header and a wrong CRC
};

inline constexpr std::uint8_t AnswerOf(std::uint8_t command) {
    return static_cast<std::uint8_t>(command | 0x80);
}

enum Status : std::uint8_t {
    kStatusOk = 0x00,
    kStatusUnknownCommand = 0x01,
    kStatusMalformed = 0x02,
    kStatusOutOfRange = 0x03,
    kStatusNotAvailable = 0x04,
};

std::uint8_t Crc8(const std::uint8_t* data, std::size_t size);
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);

struct Frame {
    std::uint8_t command = 0;
    std::uint8_t sequence = 0;
    std::vector<std::uint8_t> payload;
};

// Appends one frame to `out`. REQUIRES: size <= kMaxPayload.
void AppendFrame(std::vector<std::uint8_t>& out, std::uint8_t command, std::uint8_t sequence,
                 const std::uint8_t* payload, std::size_t size);
std::vector<std::uint8_t> EncodeFrame(std::uint8_t command, std::uint8_t sequence,
                                      const std::vector<std::uint8_t>& payload);

// Incremental decoder for a byte stream: skips noise, rejects bad headers at once and reports
// frames whose CRC fails, then resynchronises on the next start byte. It buffers at most one
// frame, so no input can make it grow without bound. Not thread-safe.
class FrameDecoder {
public:
    struct Event {
        bool bad = false;  // true: a frame with a sound header and a wrong CRC
        Frame frame;       // for a bad frame: command and sequence of its header, no payload
    };

    // Decodes what `data` completes and appends the results in stream order.
    void Feed(const std::uint8_t* data, std::size_t size, std::vector<Event>& out);
    void Reset();

    std::size_t NoiseBytes() const { return m_noise; }
    std::size_t BadHeaders() const { return m_badHeaders; }
    std::size_t BadFrames() const { return m_badFrames; }
    std::size_t Pending() const { return m_buffer.size(); }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_noise = 0;
    std::size_t m_badHeaders = 0;
    std::size_t m_badFrames = 0;
};

}  // namespace podrix::kivlink
