// Fuzzes what the host does with bytes from a device: the frame decoder, the record block
// decoders, and whole calls of CHosuOperation answered by arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/hosu_operation.h"
#include "device/kivlink_codec.h"
#include "device/kivlink_frame.h"
#include "foundation/logging.h"

using namespace podrix::kivlink;

namespace {

// A device that answers every request with the fuzz input, on a virtual time line. With an
// even first byte the input is cut into well-framed answers carrying the request's sequence
// (so the answer parsers are reached); with an odd one it is sent raw.
class ReplayLink : public SerialLink {
public:
    ReplayLink(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Write(const std::uint8_t* frame, std::size_t size, int) override {
        if (size < kHeaderSize) return true;
        m_bytes.clear();
        m_pos = 0;
        if (m_size == 0 || m_data[0] % 2 == 1) {
            m_bytes.assign(m_data, m_data + m_size);
            return true;
        }
        const std::uint8_t command = frame[3], sequence = frame[4];
        for (std::size_t i = 1; i + 2 <= m_size;) {
            const std::uint8_t kind = m_data[i];
            const std::size_t length = std::min<std::size_t>(m_data[i + 1] * 4u, m_size - i - 2);
            const std::uint8_t answer = kind % 3 == 0 ? kBlock : AnswerOf(command);
            AppendFrame(m_bytes, kind % 7 == 0 ? kind : answer, sequence, m_data + i + 2, length);
            i += 2 + length;
        }
        return true;
    }
    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                    std::size_t& got) override {
        got = 0;
        if (m_pos >= m_bytes.size()) {
            m_now += timeoutMs;
            return m_size % 2 ? ReadResult::kGone : ReadResult::kTimeout;
        }
        got = std::min<std::size_t>({capacity, m_bytes.size() - m_pos, std::size_t{97}});
        std::memcpy(buffer, m_bytes.data() + m_pos, got);
        m_pos += got;
        m_now += 1;
        return ReadResult::kData;
    }
    void DiscardInput() override {}
    std::int64_t NowMs() const override { return m_now; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    std::int64_t m_now = 0;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = [] {
        CPodrixLogger::Instance()->m_level = -1;
        return true;
    }();
    (void)quiet;

    FrameDecoder decoder;
    std::vector<FrameDecoder::Event> events;
    const std::size_t step = size > 0 ? 1 + data[0] % 97 : 1;
    for (std::size_t i = 0; i < size; i += step)
        decoder.Feed(data + i, std::min(step, size - i), events);
    Check(decoder.Pending() <= kFrameOverhead + kMaxPayload);
    for (const auto& ev : events) {
        if (ev.bad) continue;
        Check(ev.frame.payload.size() <= kMaxPayload);
        // A decoded frame re-encodes to a frame that decodes to the same thing.
        const auto again = EncodeFrame(ev.frame.command, ev.frame.sequence, ev.frame.payload);
        FrameDecoder second;
        std::vector<FrameDecoder::Event> back;
        second.Feed(again.data(), again.size(), back);
        Check(back.size() == 1 && !back[0].bad && back[0].frame.payload == ev.frame.payload);
        std::vector<DayRecord> days;
        std::vector<HourRecord> hours;
        if (DecodeDayBlock(ev.frame.payload, days)) Check(!days.empty() && days.size() <= 255);
        if (DecodeHourBlock(ev.frame.payload, hours)) Check(!hours.empty() && hours.size() <= 255);
    }

    CHosuOperation op([&](int) { return std::make_unique<ReplayLink>(data, size); });
    CommHosuInitInfo init{};
    op.GetInitData(1, 1, init);
    MachineInfo machine{};
    if (op.GetMachineData_New(1, 2, "QS5XX", 1, machine)) Check(std::strlen(machine.m_serial) < 64);
    DAY3NIGHT4 targets{};
    op.GetDay3Night4(1, 1, targets);
    std::vector<CommhosuInfo> records(CHosuOperation::kMaxDayRecords);
    for (int kind : {0, 1}) {
        int count = 0, last = -1;
        char lastTime[32] = "19000101";
        if (op.GetDataNew("", 1, records.data(), CHosuOperation::kMaxDayRecords, count, kind, last,
                          lastTime, "", "", ""))
            Check(count >= 0 && count <= CHosuOperation::kMaxDayRecords);
        // A read that names an anchor: the end frame may carry one, of any shape.
        CommhosuInfo anchor{};
        bool found = false;
        count = 0;
        last = 1;
        if (op.GetDataNew("", 1, records.data(), CHosuOperation::kMaxDayRecords, count, kind, last,
                          lastTime, "", "", "", anchor, found)) {
            Check(count >= 0 && count <= CHosuOperation::kMaxDayRecords);
            Check(!found || (kind == 1 ? anchor.m_int9DayNumber : anchor.m_int5HourNumber) == 1);
        }
    }
    return 0;
}
