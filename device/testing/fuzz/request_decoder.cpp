// Fuzzes the virtual pedometer's request side: raw bytes into the engine, and well-framed
// requests with arbitrary commands and payloads so the handlers themselves are reached.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device/kivlink_frame.h"
#include "device/testing/pedometer_engine.h"
#include "foundation/clock.h"
#include "foundation/logging.h"

using namespace podrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FakeClock* clock = [] {
        ::setenv("TZ", "UTC", 1);
        CPodrixLogger::Instance()->m_level = -1;
        auto* c = new FakeClock(FromLocalTime(LocalTime{2026, 3, 18, 15, 30, 0, 0}));
        Clock::SetInstance(c);
        return c;
    }();
    (void)clock;

    sim::PedometerConfig config;
    config.days = 3;
    sim::PedometerState state(config);
    sim::PedometerEngine engine(state, 1);
    sim::EngineOutput out;
    engine.Receive(data, size, out);

    // The same bytes cut into framed requests: [command][length][payload...] repeated.
    std::vector<std::uint8_t> framed;
    for (std::size_t i = 0; i + 2 <= size;) {
        const std::uint8_t command = data[i];
        const std::size_t length = std::min<std::size_t>(data[i + 1] % 24, size - i - 2);
        kivlink::AppendFrame(framed, command, static_cast<std::uint8_t>(i), data + i + 2, length);
        i += 2 + length;
    }
    sim::EngineOutput answers;
    engine.Receive(framed.data(), framed.size(), answers);
    for (const auto& chunk : answers.chunks) {
        kivlink::FrameDecoder decoder;
        std::vector<kivlink::FrameDecoder::Event> events;
        decoder.Feed(chunk.bytes.data(), chunk.bytes.size(), events);
        for (const auto& ev : events) {
            if (ev.bad || ev.frame.payload.size() > kivlink::kMaxPayload) std::abort();
        }
    }
    return 0;
}
