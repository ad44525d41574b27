// The virtual pedometer's protocol side: decodes request frames, acts on a PedometerState and
// produces the answer frames, with faults injected on the way out. Transport-free: the pty
// server and the in-memory link of the tests both feed it. Not thread-safe.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "device/kivlink_frame.h"
#include "device/testing/pedometer_state.h"

namespace podrix::sim {

// Every count is "every Nth answer frame" (0 = never), counted over all frames sent.
struct Faults {
    int garbleEvery = 0;  // one byte of the frame flipped
    int dropEvery = 0;    // the frame is not sent
    int slowEvery = 0;    // the frame is sent after slowMs
    int slowMs = 3000;
    int noiseEvery = 0;  // noiseBytes random bytes before the frame
    int noiseBytes = 16;
    int truncateEvery = 0;            // only the first half of the frame is sent
    int overlongEvery = 0;            // the header claims a length past the largest frame
    int repeatEvery = 0;              // the frame is sent twice (a bridge's retransmission)
    long long unplugAfterBytes = -1;  // pulled out once this many bytes were sent (-1 never)
    int refuseWrites = 0;  // the next this many setting writes (settings, targets, D1) refused
};

struct OutChunk {
    int delayMs = 0;  // wait before sending these bytes
    std::vector<std::uint8_t> bytes;
};

struct EngineOutput {
    std::vector<OutChunk> chunks;
    bool unplug = false;  // after the chunks, the device is pulled out
};

class PedometerEngine {
public:
    PedometerEngine(PedometerState& state, std::uint64_t seed);

    void SetFaults(const Faults& faults);
    // Feeds bytes from the host; answers to complete requests are appended to `out`.
    void Receive(const std::uint8_t* data, std::size_t size, EngineOutput& out);
    // The answer frames to one request frame, before faults.
    std::vector<kivlink::Frame> Handle(const kivlink::Frame& request);

    std::uint64_t BytesSent() const { return m_bytesSent; }
    std::uint64_t RequestsHandled() const { return m_requests; }
    bool Unplugged() const { return m_unplugged; }
    void Replug() { m_unplugged = false; }

private:
    void Emit(const kivlink::Frame& frame, EngineOutput& out);
    kivlink::Frame Answer(const kivlink::Frame& request, std::uint8_t status,
                          const std::vector<std::uint8_t>& payload = {});

    PedometerState& m_state;
    kivlink::FrameDecoder m_decoder;
    Faults m_faults;
    std::mt19937_64 m_random;
    std::uint64_t m_framesSent = 0;
    std::uint64_t m_bytesSent = 0;
    std::uint64_t m_requests = 0;
    bool m_unplugged = false;
};

}  // namespace podrix::sim
