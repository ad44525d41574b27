/*
 * Tests PedometerEngine by feeding it encoded request frames and decoding what it sends back, with
 * no wire or timing involved. The fixture pins the clock and time zone so that the generated
 * history is the same on every run. Send joins all output chunks and ignores their delays; Request
 * sends with sequence 5. The cases cover refused and malformed requests, which requests each model
 * answers, damaged frames, the record stream and its end frame, and the refuse-writes, unplug,
 * slow and noise faults.
 */
#include "device/testing/pedometer_engine.h"

#include <gtest/gtest.h>

#include <ctime>

#include "foundation/clock.h"
#include "foundation/testing/temp_dir.h"

namespace podrix::sim {
namespace {

using kivlink::Frame;

class PedometerEngineTest : public ::testing::Test {
protected:
    // TZ is already UTC here, since m_tz is initialised before the body runs. The state is built
    // only after the fake clock is set, so its history ends at that time.
    PedometerEngineTest() {
        ::tzset();
        m_clock.Set(FromLocalTime(LocalTime{2026, 3, 18, 15, 30, 0, 0}));
        m_state = std::make_unique<PedometerState>(PedometerConfig{});
        m_engine = std::make_unique<PedometerEngine>(*m_state, 1);
    }
    ~PedometerEngineTest() override { ::tzset(); }

    // Delays and chunk boundaries are lost; only the order of the bytes matters to these tests.
    std::vector<Frame> Send(const std::vector<std::uint8_t>& bytes) {
        EngineOutput out;
        m_engine->Receive(bytes.data(), bytes.size(), out);
        std::vector<std::uint8_t> stream;
        for (const auto& c : out.chunks)
            stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
        kivlink::FrameDecoder decoder;
        std::vector<kivlink::FrameDecoder::Event> events;
        decoder.Feed(stream.data(), stream.size(), events);
        std::vector<Frame> frames;
        for (auto& e : events) frames.push_back(e.frame);
        return frames;
    }
    // Every request uses sequence 5, which the answers must echo.
    std::vector<Frame> Request(std::uint8_t command, const std::vector<std::uint8_t>& payload) {
        return Send(kivlink::EncodeFrame(command, 5, payload));
    }

    // Declared first so that TZ is set before the constructor body. ScopedClock keeps the fake
    // clock in force for the fixture's whole life.
    podrix::testing::ScopedEnv m_tz{"TZ", "UTC"};
    FakeClock m_clock;
    ScopedClock m_scoped{m_clock};
    std::unique_ptr<PedometerState> m_state;
    std::unique_ptr<PedometerEngine> m_engine;
};

TEST_F(PedometerEngineTest, RefusesWhatItCannotDo) {
    struct Case {
        const char* what;
        std::uint8_t command;
        std::vector<std::uint8_t> payload;
        std::uint8_t status;
    } cases[] = {
        {"unknown command", 0x33, {}, kivlink::kStatusUnknownCommand},
        {"payload too long", kivlink::kGetSettings, {1}, kivlink::kStatusMalformed},
        {"payload too short", kivlink::kSetD1, {}, kivlink::kStatusMalformed},
        {"bad machine form", kivlink::kMachineInfo, {2}, kivlink::kStatusMalformed},
        {"bad record kind",
         kivlink::kReadRecords,
         {2, 0, 0, 0, 0, 1, 0},
         kivlink::kStatusMalformed},
        {"half an anchor",
         kivlink::kReadRecords,
         {1, 30, 0, 0, 0, 35, 0, 30, 0},
         kivlink::kStatusMalformed},
        {"weight 0",
         kivlink::kSetSettings,
         {0, 0xEA, 0x07, 3, 18, 10, 0, 0, 0, 0, 70, 0, 0x10, 0x27, 0, 0},
         kivlink::kStatusOutOfRange},
        {"31 February",
         kivlink::kSetSettings,
         {1, 0xEA, 0x07, 2, 31, 10, 0, 0, 60, 0, 70, 0, 0x10, 0x27, 0, 0},
         kivlink::kStatusOutOfRange},
        {"target hour 25",
         kivlink::kSetTargets,
         {25, 8, 0, 0, 0, 0, 18, 23, 0, 0, 0, 0},
         kivlink::kStatusOutOfRange},
    };
    // Each refusal is one answer to the same command, echoing the sequence, with the status as its
    // first byte.
    for (const Case& c : cases) {
        auto frames = Request(c.command, c.payload);
        ASSERT_EQ(frames.size(), 1u) << c.what;
        EXPECT_EQ(frames[0].command, kivlink::AnswerOf(c.command)) << c.what;
        EXPECT_EQ(frames[0].sequence, 5) << c.what;
        ASSERT_FALSE(frames[0].payload.empty());
        EXPECT_EQ(frames[0].payload[0], c.status) << c.what;
    }
    // 60 is PedometerConfig's default weight, so neither out-of-range SetSettings case took
    // effect.
    EXPECT_EQ(m_state->Weight(), 60);  // nothing was changed
}

// Which of the model-dependent requests each model answers, and its type text.
TEST_F(PedometerEngineTest, EachModelAnswersWhatItHas) {
    struct Case {
        const char* model;
        bool warranty;
        bool d1AndTargets;
        const char* typeText;
    } cases[] = {
        {"QS510", false, false, "KIV-QS510"},      {"QS530", true, false, "KIV-QS530"},
        {"QS322", true, false, "KIV-QS322"},       {"QS541", true, true, "KIV-0bd202-QS541"},
        {"QS542", true, true, "KIV-0bd302-QS542"}, {"QS543", true, true, "KIV-0bd402-QS543"},
    };
    // State and engine are rebuilt for each model; the fixture's fake clock still applies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        PedometerConfig config;
        config.model = c.model;
        m_state = std::make_unique<PedometerState>(config);
        m_engine = std::make_unique<PedometerEngine>(*m_state, 1);
        EXPECT_EQ(m_state->TypeText(), c.typeText);
        // Returns 0xFF when the answer is missing or empty, so a lost answer fails the comparison
        // rather than indexing out of range.
        auto status = [&](std::uint8_t command, const std::vector<std::uint8_t>& payload) {
            auto frames = Request(command, payload);
            return frames.size() == 1 && !frames[0].payload.empty() ? frames[0].payload[0] : 0xFF;
        };
        const std::uint8_t has = kivlink::kStatusOk, lacks = kivlink::kStatusNotAvailable;
        EXPECT_EQ(status(kivlink::kGetWarranty, {}), c.warranty ? has : lacks);
        EXPECT_EQ(status(kivlink::kGetD1, {}), c.d1AndTargets ? has : lacks);
        EXPECT_EQ(status(kivlink::kSetD1, {1}), c.d1AndTargets ? has : lacks);
        EXPECT_EQ(status(kivlink::kGetTargets, {}), c.d1AndTargets ? has : lacks);
    }
}

TEST_F(PedometerEngineTest, DamagedRequestsGetANakAndAnswersAreIgnored) {
    // Flipping every bit of the last byte damages the frame; the NAK still carries its sequence 9.
    auto bad = kivlink::EncodeFrame(kivlink::kCloseHour, 9, {});
    bad.back() ^= 0xFF;
    const auto before = m_state->NewestHourNumber();
    auto frames = Send(bad);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, kivlink::kNak);
    EXPECT_EQ(frames[0].sequence, 9);
    EXPECT_EQ(m_state->NewestHourNumber(), before);  // never acts on a bad frame
    // A frame whose command is an answer, sent to the device, gets no reply at all.
    EXPECT_TRUE(Send(kivlink::EncodeFrame(kivlink::AnswerOf(kivlink::kGetD1), 1, {0, 1})).empty());
}

// Asking for days after 30 on a device holding days 1 to 35 yields one block of five records
// starting at 31, then the end frame carrying the count.
TEST_F(PedometerEngineTest, RecordStreamEndsWithItsCount) {
    auto frames = Request(kivlink::kReadRecords, {kivlink::kKindDays, 30, 0, 0, 0, 35, 0});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].command, kivlink::kBlock);
    std::vector<kivlink::DayRecord> days;
    ASSERT_TRUE(kivlink::DecodeDayBlock(frames[0].payload, days));
    ASSERT_EQ(days.size(), 5u);
    EXPECT_EQ(days.front().number, 31u);
    EXPECT_EQ(frames[1].command, kivlink::AnswerOf(kivlink::kReadRecords));
    EXPECT_EQ(frames[1].payload, (std::vector<std::uint8_t>{0, 5, 0, 35, 0, 0, 0}));
}

// With refuseWrites 2, the first two writes are answered NotAvailable and the third goes through;
// a read afterwards is still answered Ok.
TEST_F(PedometerEngineTest, RefusedWritesComeFirstThenWritesWork) {
    Faults faults;
    faults.refuseWrites = 2;
    m_engine->SetFaults(faults);
    const std::vector<std::uint8_t> d1{1};
    std::vector<std::uint8_t> statuses;
    for (int i = 0; i < 3; ++i) {
        auto frames = Request(kivlink::kSetD1, d1);
        ASSERT_EQ(frames.size(), 1u);
        statuses.push_back(frames[0].payload.at(0));
    }
    EXPECT_EQ(statuses,
              (std::vector<std::uint8_t>{kivlink::kStatusNotAvailable, kivlink::kStatusNotAvailable,
                                         kivlink::kStatusOk}));
    // Reads are never refused.
    EXPECT_EQ(Request(kivlink::kGetD1, {}).at(0).payload.at(0), kivlink::kStatusOk);
}

TEST_F(PedometerEngineTest, EndFrameCarriesTheAnchorWhenHeld) {
    // Days 1-35 are held: anchor 30 comes after the end frame's fields as a block of one.
    auto frames =
        Request(kivlink::kReadRecords, {kivlink::kKindDays, 30, 0, 0, 0, 35, 0, 30, 0, 0, 0});
    ASSERT_EQ(frames.size(), 2u);
    const std::vector<std::uint8_t>& end = frames[1].payload;
    // The end frame is its 7 plain bytes followed by a block holding exactly one day record.
    ASSERT_EQ(end.size(), 7u + kivlink::kBlockHeaderSize + kivlink::kDayRecordSize);
    EXPECT_EQ(std::vector<std::uint8_t>(end.begin(), end.begin() + 7),
              (std::vector<std::uint8_t>{0, 5, 0, 35, 0, 0, 0}));
    std::vector<kivlink::DayRecord> anchor;
    ASSERT_TRUE(kivlink::DecodeDayBlock({end.begin() + 7, end.end()}, anchor));
    ASSERT_EQ(anchor.size(), 1u);
    EXPECT_EQ(anchor[0].number, 30u);
    // The anchor carries the held record's own values, checked here by its steps.
    EXPECT_EQ(anchor[0].steps, m_state->Day(30)->steps);

    // Not held (beyond the newest): the end frame is the plain one.
    frames = Request(kivlink::kReadRecords, {kivlink::kKindDays, 30, 0, 0, 0, 35, 0, 99, 0, 0, 0});
    EXPECT_EQ(frames.back().payload, (std::vector<std::uint8_t>{0, 5, 0, 35, 0, 0, 0}));
}

TEST_F(PedometerEngineTest, FaultsShapeTheOutput) {
    Faults f;
    // unplugAfterBytes 10 cuts the answer to its first 10 bytes and flags the unplug. Every later
    // request is ignored until Replug.
    f.unplugAfterBytes = 10;
    m_engine->SetFaults(f);
    EngineOutput out;
    const auto req = kivlink::EncodeFrame(kivlink::kGetSettings, 1, {});
    m_engine->Receive(req.data(), req.size(), out);
    EXPECT_TRUE(out.unplug);
    ASSERT_EQ(out.chunks.size(), 1u);
    EXPECT_EQ(out.chunks[0].bytes.size(), 10u);
    EngineOutput after;
    m_engine->Receive(req.data(), req.size(), after);
    EXPECT_TRUE(after.chunks.empty());  // pulled out: silent

    m_engine->Replug();
    f = Faults{};
    // Every answer is delayed by 700 ms and carries 5 noise bytes, all in one chunk. Its size is 5
    // plus the frame overhead plus the 16-byte settings payload.
    f.slowEvery = 1;
    f.slowMs = 700;
    f.noiseEvery = 1;
    f.noiseBytes = 5;
    m_engine->SetFaults(f);
    EngineOutput slow;
    m_engine->Receive(req.data(), req.size(), slow);
    ASSERT_EQ(slow.chunks.size(), 1u);
    EXPECT_EQ(slow.chunks[0].delayMs, 700);
    EXPECT_EQ(slow.chunks[0].bytes.size(), 5 + kivlink::kFrameOverhead + 16);
}

}  // namespace
}  // namespace podrix::sim
