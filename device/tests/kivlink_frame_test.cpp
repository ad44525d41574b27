/*
 * Tests the kivlink frame layer from both ends. Frames built by EncodeFrame are fed to a
 * FrameDecoder, which reports each frame it finds as an Event that carries either a decoded frame
 * or a bad flag. The tests check the two checksums against their published check values. They
 * check that frames decode the same however the byte stream is split across Feed calls, that
 * damaged input never hides a good frame that follows it, and that an endless run of junk never
 * grows the decoder's buffer past one frame.
 */
#include "device/kivlink_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "device/kivlink_codec.h"

namespace podrix::kivlink {
namespace {

// Copies each character of `s` as one byte, with no terminator.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(KivlinkCrc, MatchesTheCatalogueCheckValues) {
    const auto check = Bytes("123456789");
    // The standard check input is the nine ASCII digits "123456789".
    EXPECT_EQ(Crc16(check.data(), check.size()), 0x29B1);  // CRC-16/CCITT-FALSE
    EXPECT_EQ(Crc8(check.data(), check.size()), 0xF4);     // CRC-8, polynomial 0x07
}

TEST(KivlinkFrame, RoundTripsWhateverTheFeedSplit) {
    std::vector<std::uint8_t> payload(kMaxPayload);
    // The cast keeps the low 8 bits of i*7, so the payload cycles through byte values instead of
    // repeating one.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> stream = EncodeFrame(kReadRecords, 9, payload);
    const auto second = EncodeFrame(kGetD1, 10, {});
    stream.insert(stream.end(), second.begin(), second.end());
    // Steps of 1 and 5 split frames mid-header and mid-payload; a step of the stream's size feeds
    // everything in one call.
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, stream.size()}) {
        FrameDecoder decoder;
        std::vector<FrameDecoder::Event> events;
        for (std::size_t i = 0; i < stream.size(); i += step)
            decoder.Feed(stream.data() + i, std::min(step, stream.size() - i), events);
        ASSERT_EQ(events.size(), 2u) << "step " << step;
        EXPECT_FALSE(events[0].bad);
        EXPECT_EQ(events[0].frame.command, kReadRecords);
        EXPECT_EQ(events[0].frame.sequence, 9);
        EXPECT_EQ(events[0].frame.payload, payload);
        EXPECT_EQ(events[1].frame.command, kGetD1);
        EXPECT_TRUE(events[1].frame.payload.empty());
        // Nothing is left buffered once both frames are out.
        EXPECT_EQ(decoder.Pending(), 0u);
    }
}

// Each damaged stream ends with one good frame, which must always come through.
TEST(KivlinkFrame, RecoversFromDamagedInput) {
    const std::vector<std::uint8_t> good = EncodeFrame(kGetSettings, 3, {1, 2, 3});
    auto badCrc = EncodeFrame(kMachineInfo, 2, {4, 5, 6, 7});
    // Flips one bit after the header, so the header still passes and only the frame checksum
    // fails.
    badCrc[8] ^= 0x40;
    auto overlong = EncodeFrame(kMachineInfo, 2, {});
    // The length is read low byte first here: 0x01 + 0x04 * 256 = 1025.
    overlong[1] = 0x01;
    overlong[2] = 0x04;  // 1025: one past the largest payload
    // Recomputes the header check over bytes 1-4, so the decoder rejects this header only for its
    // length.
    overlong[5] = Crc8(overlong.data() + 1, 4);
    auto truncated = EncodeFrame(kMachineInfo, 2, {9, 9, 9, 9, 9, 9});
    truncated.resize(9);
    auto badHeader = EncodeFrame(kMachineInfo, 2, {});
    // Spoils the header check byte.
    badHeader[5] ^= 1;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> prefix;
        std::size_t badEvents;
    } cases[] = {
        {"noise", {0x00, 0xFF, 0x13, 0xA4, 0x5A, 0xA5, 0xA5}, 0},
        {"wrong CRC", badCrc, 1},
        {"length past the buffer", overlong, 0},
        {"truncated frame", truncated, 1},
        {"bad header check", badHeader, 0},
    };
    for (const Case& c : cases) {
        FrameDecoder decoder;
        std::vector<FrameDecoder::Event> events;
        std::vector<std::uint8_t> stream = c.prefix;
        stream.insert(stream.end(), good.begin(), good.end());
        decoder.Feed(stream.data(), stream.size(), events);
        ASSERT_FALSE(events.empty()) << c.name;
        std::size_t bad = 0;
        // Counts bad events among all but the last event, which must be the good frame.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) bad += events[i].bad ? 1 : 0;
        EXPECT_EQ(bad, c.badEvents) << c.name;
        EXPECT_FALSE(events.back().bad) << c.name;
        EXPECT_EQ(events.back().frame.command, kGetSettings) << c.name;
        EXPECT_EQ(events.back().frame.payload, (std::vector<std::uint8_t>{1, 2, 3})) << c.name;
    }
}

// 100000 bytes of one value must never pile up beyond the bytes of the largest possible frame.
TEST(KivlinkFrame, NeverBuffersMoreThanOneFrame) {
    FrameDecoder decoder;
    std::vector<FrameDecoder::Event> events;
    std::vector<std::uint8_t> junk(100000, 0xA5);
    decoder.Feed(junk.data(), junk.size(), events);
    EXPECT_LE(decoder.Pending(), kFrameOverhead + kMaxPayload);
}

}  // namespace
}  // namespace podrix::kivlink
