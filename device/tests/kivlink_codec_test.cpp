/*
 * Checks the kivlink calendar helpers and the record block codec: day counts must round-trip with
 * civil dates. Hour and day lists must encode into blocks that decode back to the same values,
 * with values clamped where a field is too narrow. Damaged blocks must be refused.
 */
#include "device/kivlink_codec.h"

#include <gtest/gtest.h>

#include "device/kivlink_frame.h"

namespace podrix::kivlink {
namespace {

// Day 0 is the first day of 2000, and 2000 is a leap year, so its March 1 is day 31+29 = 60; days
// before 2000 go negative.
TEST(KivlinkCalendar, DaysSince2000RoundTrip) {
    struct Case {
        int y, m, d;
        std::int64_t days;
    } cases[] = {{2000, 1, 1, 0},
                 {2000, 3, 1, 60},
                 {2024, 2, 29, 8825},
                 {2099, 12, 31, 36524},
                 {1999, 12, 31, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        CivilFromDays(c.days, y, m, d);
        // Packing y, m and d into one number reports a mismatch as a single failure.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    EXPECT_TRUE(IsValidDate(2024, 2, 29));
    EXPECT_FALSE(IsValidDate(2023, 2, 29));
    EXPECT_FALSE(IsValidDate(2023, 4, 31));
    EXPECT_FALSE(IsValidDateTime(DateTime{1999, 12, 31, 0, 0, 0}));
    EXPECT_FALSE(IsValidDateTime(DateTime{2024, 1, 1, 24, 0, 0}));
}

TEST(KivlinkRecords, HourBlocksRoundTripAcrossGapsAndBackwardJumps) {
    std::vector<HourRecord> hours;
    std::int64_t stamp = 200000;
    for (std::uint32_t n = 1; n <= 3000; ++n) {
        HourRecord h;
        h.number = n;
        if (n == 700) stamp -= 30;    // the clock was set back
        if (n == 1500) stamp += 400;  // more than 255 hours without a record
        h.stamp = stamp++;
        h.steps = n * 3;
        h.brisk = n;
        h.minutes = n % 61;
        h.calories = n % 500;
        hours.push_back(h);
    }
    hours[10].steps = 100000;  // saturates, never wraps
    // Each block must fit kMaxPayload, and decoding appends to back, so the blocks decode in order
    // into one list.
    const auto blocks = EncodeHourBlocks(hours);
    std::vector<HourRecord> back;
    std::size_t bytes = 0;
    for (const auto& b : blocks) {
        EXPECT_LE(b.size(), kMaxPayload);
        bytes += b.size();
        ASSERT_TRUE(DecodeHourBlock(b, back));
    }
    ASSERT_EQ(back.size(), hours.size());
    for (std::size_t i = 0; i < hours.size(); ++i) {
        EXPECT_EQ(back[i].number, hours[i].number);
        EXPECT_EQ(back[i].stamp, hours[i].stamp) << i;
        // Steps above the 16-bit field come back as 0xFFFF: 100000 is clamped.
        EXPECT_EQ(back[i].steps, i == 10 ? 0xFFFFu : hours[i].steps);
        EXPECT_EQ(back[i].minutes, hours[i].minutes);
    }
    // The bound allows 8 bytes per consecutive record plus 20 per block, so the gaps and backward
    // jumps may only cost a little extra.
    EXPECT_LT(bytes, 3000u * 8 + blocks.size() * 20);  // 8 bytes a record when consecutive
}

TEST(KivlinkRecords, DayBlocksRoundTrip) {
    std::vector<DayRecord> days;
    for (std::uint32_t n = 40; n < 75; ++n) {
        DayRecord d;
        d.number = n;
        d.date = 9000 + n;
        d.steps = n * 300;
        d.distance = n * 200;
        d.minutes = n;
        d.calories100 = n * 1234;
        d.fat100 = n * 55;
        d.exercise100 = n * 3;
        days.push_back(d);
    }
    // 35 day records fit one block, whose size is the header plus 35 fixed-size records and
    // nothing more.
    const auto blocks = EncodeDayBlocks(days);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), kBlockHeaderSize + 35 * kDayRecordSize);
    std::vector<DayRecord> back;
    ASSERT_TRUE(DecodeDayBlock(blocks[0], back));
    ASSERT_EQ(back.size(), 35u);
    EXPECT_EQ(back[34].number, 74u);
    EXPECT_EQ(back[34].date, 9074);
    EXPECT_EQ(back[34].calories100, 74u * 1234);
}

TEST(KivlinkRecords, MalformedBlocksAreRejectedWithoutOutput) {
    HourRecord h;
    h.number = 5;
    h.stamp = 1000;
    // good is a valid two-record block; cut and extra differ from it by one byte at the end.
    const auto good = EncodeHourBlocks({h, h}).front();
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {kKindDays, 1, 0, 0, 0, 1},               // days announced, hour decoder
        {kKindHours, 1, 0, 0, 0, 0},              // no records
        {kKindHours, 1, 0, 0, 0, 1, 1, 0, 0, 0},  // first record relative
    };
    auto cut = good;
    cut.pop_back();
    bad.push_back(cut);
    auto extra = good;
    extra.push_back(0);
    bad.push_back(extra);
    // Every bad block must fail both decoders, and the hour decoder must leave its output empty.
    for (const auto& b : bad) {
        std::vector<HourRecord> out;
        EXPECT_FALSE(DecodeHourBlock(b, out));
        EXPECT_TRUE(out.empty());
        std::vector<DayRecord> days;
        EXPECT_FALSE(DecodeDayBlock(b, days));
    }
}

}  // namespace
}  // namespace podrix::kivlink
