// A record read either returns every record after the number asked for, each once and in
// order, or fails; a lost or damaged frame anywhere in the stream must never leave a gap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/hosu_operation.h"
#include "device/tests/test_support.h"

namespace podrix::testing {
namespace {

using sim::Faults;
using sim::PedometerConfig;

class RecordContinuityTest : public KivlinkTest {};

struct ReadResultNumbers {
    bool ok = false;
    int lastNumber = 0;
    std::vector<int> numbers;
};

ReadResultNumbers ReadNumbers(CHosuOperation& op, int port, int kind, int after) {
    const int capacity = kind == CHosuOperation::kKindDays ? CHosuOperation::kMaxDayRecords
                                                           : CHosuOperation::kMaxHourRecords;
    std::vector<CommhosuInfo> records(static_cast<std::size_t>(capacity));
    int count = 0;
    ReadResultNumbers out;
    out.lastNumber = after;
    char lastTime[32] = "19000101";
    out.ok = op.GetDataNew("x", port, records.data(), count, kind, out.lastNumber, lastTime,
                           "00:00:00", "", "QS541");
    if (out.ok) {
        for (int i = 0; i < count; ++i) {
            out.numbers.push_back(kind == CHosuOperation::kKindDays ? records[i].m_int9DayNumber
                                                                    : records[i].m_int5HourNumber);
        }
    }
    return out;
}

// What the device holds after `after`, by its own rule (-1 or beyond the newest: all).
std::vector<int> Expected(sim::SimWire& wire, int kind, int after) {
    std::vector<int> all;
    if (kind == CHosuOperation::kKindDays) {
        for (const auto& d : wire.State().Days()) all.push_back(static_cast<int>(d.number));
    } else {
        for (const auto& h : wire.State().Hours()) all.push_back(static_cast<int>(h.number));
    }
    if (after < 0 || all.empty() || after > all.back()) return all;
    std::vector<int> out;
    for (int n : all)
        if (n > after) out.push_back(n);
    return out;
}

Faults FaultAt(const std::string& kind, int rate) {
    Faults f;
    if (kind == "dropped") f.dropEvery = rate;
    if (kind == "length past the buffer") f.overlongEvery = rate;
    if (kind == "garbled") f.garbleEvery = rate;
    if (kind == "truncated") f.truncateEvery = rate;
    if (kind == "late") f.slowEvery = rate;
    return f;
}

// Table over record kind, where the read starts, fault, rate and the frame of the answer the
// first fault hits (first block, a middle block, the last block, the end frame). Cheap calls
// before the read move the device's frame count on so the fault lands exactly there.
TEST_F(RecordContinuityTest, ReadUnderFaultsIsCompleteOrFailsAndACleanReadGetsEverything) {
    PedometerConfig config;
    config.days = 40;  // 35 days in the ring (6-40) and about 975 hours in 8 blocks
    struct Start {
        int kind;
        const char* name;
        int after;
        int belowNewest;  // > 0: the read asks for the records after newest - belowNewest
    };
    const Start starts[] = {
        {CHosuOperation::kKindDays, "days, all", -1, 0},
        {CHosuOperation::kKindDays, "days, after 2 (older than the ring)", 2, 0},
        {CHosuOperation::kKindDays, "days, incremental", 0, 10},
        {CHosuOperation::kKindDays, "days, after 99 (beyond the newest)", 99, 0},
        {CHosuOperation::kKindHours, "hours, all", -1, 0},
        {CHosuOperation::kKindHours, "hours, incremental", 0, 300},
        {CHosuOperation::kKindHours, "hours, after 99999 (beyond the newest)", 99999, 0},
    };
    const char* faults[] = {"dropped", "length past the buffer", "garbled", "truncated", "late"};
    const int rates[] = {2, 3, 4, 12, 40};
    for (const Start& s : starts) {
        for (const char* fault : faults) {
            for (int rate : rates) {
                sim::SimWire probe(config);
                const std::vector<int> all = Expected(probe, s.kind, -1);
                const int after = s.belowNewest > 0 ? all.back() - s.belowNewest : s.after;
                const std::size_t records = Expected(probe, s.kind, after).size();
                const std::size_t perBlock = s.kind == CHosuOperation::kKindDays ? 53 : 126;
                const int blocks = static_cast<int>((records + perBlock - 1) / perBlock);
                struct Position {
                    const char* name;
                    int frame;
                } positions[] = {{"first block", 0},
                                 {"middle block", blocks / 2},
                                 {"last block", blocks - 1},
                                 {"end frame", blocks}};
                for (const Position& p : positions) {
                    const std::string what = std::string(s.name) + ", " + fault + " every " +
                                             std::to_string(rate) + " from the " + p.name;
                    sim::SimWire& wire = Wire(config);
                    CHosuOperation op(Opener());
                    CommHosuInitInfo info{};
                    // Setting faults restarts the device's frame count; the calls before
                    // the read stay below the rate, so none of them is hit.
                    wire.SetFaults(FaultAt(fault, rate));
                    const int warmUp = (rate - (p.frame + 1) % rate) % rate;
                    for (int i = 0; i < warmUp; ++i) ASSERT_TRUE(op.GetInitData(1, kPort, info));
                    const std::vector<int> expected = Expected(wire, s.kind, after);
                    const ReadResultNumbers got = ReadNumbers(op, kPort, s.kind, after);
                    if (got.ok) {
                        EXPECT_TRUE(got.numbers == expected)
                            << what << ": " << got.numbers.size() << " records from "
                            << (got.numbers.empty() ? 0 : got.numbers.front()) << " to "
                            << (got.numbers.empty() ? 0 : got.numbers.back()) << ", not "
                            << expected.size() << " from " << expected.front();
                        EXPECT_EQ(got.lastNumber, expected.back()) << what;
                    } else {
                        EXPECT_EQ(got.lastNumber, after) << what << ": failure changed nothing";
                    }
                    // One lost or damaged frame in the whole read: the resumes must carry it
                    // through. (A late frame keeps the line busy past the resumed request's
                    // answer time-out, so that read may fail.)
                    if (rate == 40 && std::string(fault) != "late") {
                        EXPECT_TRUE(got.ok) << what;
                    }
                    wire.SetFaults(Faults{});
                    wire.Idle(300000);  // late frames still queued are out before the clean read
                    const ReadResultNumbers clean = ReadNumbers(op, kPort, s.kind, after);
                    ASSERT_TRUE(clean.ok) << what << ": clean read";
                    ASSERT_EQ(clean.numbers, expected) << what << ": clean read";
                }
            }
        }
    }
}

}  // namespace
}  // namespace podrix::testing
