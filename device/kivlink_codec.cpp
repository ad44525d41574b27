/*
 * Packs and unpacks kivlink payloads in little-endian order. ByteWriter appends fixed-width
 * integers and one-byte-length text, and ByteReader reads them back, latching a failure once any
 * read would pass the end, so a caller can run a series of reads and check Ok or AtEnd once. Date
 * helpers shift the calendar's day count so that day 0 is 2000-01-01. Record lists become blocks
 * that each start with kind, first record number and count; the decoders append to their output
 * only when a whole block parses.
 */
#include "device/kivlink_codec.h"

#include <algorithm>

#include "device/kivlink_frame.h"
#include "foundation/calendar.h"

namespace podrix::kivlink {
namespace {
// Saturates instead of wrapping, e.g. 20,000,000 steps in a 24-bit field are written as 0xFFFFFF
// (16,777,215).
std::uint32_t Sat(std::uint32_t v, std::uint32_t max) {
    return v > max ? max : v;
}
}  // namespace

// The wider writers below are built from this one, low byte first, so U16(0x1234) appends 0x34
// then 0x12.
void ByteWriter::U8(std::uint32_t v) {
    m_out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
void ByteWriter::U16(std::uint32_t v) {
    U8(v);
    U8(v >> 8);
}
void ByteWriter::U24(std::uint32_t v) {
    U16(v);
    U8(v >> 16);
}
// Two 16-bit halves, low half first, give the same byte order as four single bytes.
void ByteWriter::U32(std::uint32_t v) {
    U16(v);
    U16(v >> 16);
}
// Text longer than kMaxText is cut to kMaxText bytes before its one-byte length is written.
void ByteWriter::Str(const std::string& text) {
    const std::size_t n = std::min(text.size(), kMaxText);
    U8(static_cast<std::uint32_t>(n));
    m_out.insert(m_out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Only checks that n bytes remain and does not advance; callers move m_pos themselves. Once it
// fails, every later read returns 0 or empty, so a short payload yields zeros and a false Ok
// rather than reads past the end.
bool ByteReader::Take(std::size_t n) {
    if (!m_ok || m_size - m_pos < n) {
        m_ok = false;
        return false;
    }
    return true;
}
std::uint32_t ByteReader::U8() {
    if (!Take(1)) return 0;
    return m_data[m_pos++];
}
std::uint32_t ByteReader::U16() {
    if (!Take(2)) return 0;
    std::uint32_t v = m_data[m_pos] | (static_cast<std::uint32_t>(m_data[m_pos + 1]) << 8);
    m_pos += 2;
    return v;
}
std::uint32_t ByteReader::U24() {
    if (!Take(3)) return 0;
    std::uint32_t v = m_data[m_pos] | (static_cast<std::uint32_t>(m_data[m_pos + 1]) << 8) |
                      (static_cast<std::uint32_t>(m_data[m_pos + 2]) << 16);
    m_pos += 3;
    return v;
}
// If either half fails, the whole value is 0 even when the low half was read.
std::uint32_t ByteReader::U32() {
    std::uint32_t lo = U16();
    std::uint32_t hi = U16();
    return m_ok ? (lo | (hi << 16)) : 0;
}
// A length above kMaxText fails the reader just as a length past the end does.
std::string ByteReader::Str() {
    std::uint32_t n = U8();
    if (!m_ok || n > kMaxText || !Take(n)) {
        m_ok = false;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return s;
}

// The pedometer counts days from 2000-01-01, 10957 days after 1970-01-01.
constexpr std::int64_t kDaysFrom1970To2000 = 10957;

// 2000-01-01 gives 10957 - 10957 = 0 and 2000-01-02 gives 1.
std::int64_t DaysFromCivil(int year, int month, int day) {
    return podrix::DaysFromCivil(year, month, day) - kDaysFrom1970To2000;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    podrix::CivilFromDays(days + kDaysFrom1970To2000, year, month, day);
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && podrix::IsValidDate(year, month, day);
}

bool IsValidDateTime(const DateTime& t) {
    return t.year >= 2000 && t.year <= 2099 && IsValidDate(t.year, t.month, t.day) && t.hour >= 0 &&
           t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Seven bytes in the order ReadDateTime reads them; the reader does not validate, so callers check
// IsValidDateTime.
void WriteDateTime(ByteWriter& w, const DateTime& t) {
    w.U16(static_cast<std::uint32_t>(t.year));
    w.U8(static_cast<std::uint32_t>(t.month));
    w.U8(static_cast<std::uint32_t>(t.day));
    w.U8(static_cast<std::uint32_t>(t.hour));
    w.U8(static_cast<std::uint32_t>(t.minute));
    w.U8(static_cast<std::uint32_t>(t.second));
}

DateTime ReadDateTime(ByteReader& r) {
    DateTime t;
    t.year = static_cast<int>(r.U16());
    t.month = static_cast<int>(r.U8());
    t.day = static_cast<int>(r.U8());
    t.hour = static_cast<int>(r.U8());
    t.minute = static_cast<int>(r.U8());
    t.second = static_cast<int>(r.U8());
    return t;
}

// Start hours may be 24 while last hours stop at 23.
bool TargetsInRange(const Targets& t) {
    return t.morningStart >= 0 && t.morningStart <= 24 && t.morningLast >= 0 &&
           t.morningLast <= 23 && t.eveningStart >= 0 && t.eveningStart <= 24 &&
           t.eveningLast >= 0 && t.eveningLast <= 23;
}

// Twelve bytes: two hour bytes and a 32-bit target for the morning, then the same for the evening.
void WriteTargets(ByteWriter& w, const Targets& t) {
    w.U8(static_cast<std::uint32_t>(t.morningStart));
    w.U8(static_cast<std::uint32_t>(t.morningLast));
    w.U32(t.morningTarget);
    w.U8(static_cast<std::uint32_t>(t.eveningStart));
    w.U8(static_cast<std::uint32_t>(t.eveningLast));
    w.U32(t.eveningTarget);
}

Targets ReadTargets(ByteReader& r) {
    Targets t;
    t.morningStart = static_cast<int>(r.U8());
    t.morningLast = static_cast<int>(r.U8());
    t.morningTarget = r.U32();
    t.eveningStart = static_cast<int>(r.U8());
    t.eveningLast = static_cast<int>(r.U8());
    t.eveningTarget = r.U32();
    return t;
}

// Only the first record's number is written and the decoder numbers the rest first+1, first+2 and
// so on, so the input is taken as consecutively numbered. The per-block count is capped at 255
// because it is one byte.
std::vector<std::vector<std::uint8_t>> EncodeDayBlocks(const std::vector<DayRecord>& days) {
    std::vector<std::vector<std::uint8_t>> blocks;
    const std::size_t perBlock =
        std::min<std::size_t>(255, (kMaxPayload - kBlockHeaderSize) / kDayRecordSize);
    for (std::size_t i = 0; i < days.size(); i += perBlock) {
        const std::size_t n = std::min(perBlock, days.size() - i);
        std::vector<std::uint8_t> p;
        ByteWriter w(p);
        w.U8(kKindDays);
        w.U32(days[i].number);
        w.U8(static_cast<std::uint32_t>(n));
        for (std::size_t k = i; k < i + n; ++k) {
            const DayRecord& d = days[k];
            // The date is clamped to 0..kMaxDayDate before the 16-bit write.
            w.U16(static_cast<std::uint32_t>(std::clamp<std::int64_t>(d.date, 0, kMaxDayDate)));
            w.U24(Sat(d.steps, 0xFFFFFF));
            w.U24(Sat(d.distance, 0xFFFFFF));
            w.U16(Sat(d.minutes, 0xFFFF));
            w.U24(Sat(d.calories100, 0xFFFFFF));
            w.U24(Sat(d.fat100, 0xFFFFFF));
            w.U24(Sat(d.exercise100, 0xFFFFFF));
        }
        blocks.push_back(std::move(p));
    }
    return blocks;
}

// Hour records take 8 bytes with a one-byte stamp delta and 11 with a zero lead and an absolute
// 24-bit stamp. Stamps 100, 101, 400 are written absolute (first in block), delta 1, then absolute
// again because 299 does not fit a byte.
std::vector<std::vector<std::uint8_t>> EncodeHourBlocks(const std::vector<HourRecord>& hours) {
    std::vector<std::vector<std::uint8_t>> blocks;
    std::size_t i = 0;
    while (i < hours.size()) {
        std::vector<std::uint8_t> p;
        ByteWriter w(p);
        w.U8(kKindHours);
        w.U32(hours[i].number);
        // The count is only known once the block fills, so its offset is kept and patched after
        // the loop.
        const std::size_t countAt = p.size();
        w.U8(0);  // count, patched below
        std::size_t n = 0;
        std::int64_t previous = 0;
        while (i < hours.size() && n < 255) {
            const HourRecord& h = hours[i];
            const std::int64_t stamp = std::clamp<std::int64_t>(h.stamp, 0, kMaxHourStamp);
            const std::int64_t delta = stamp - previous;
            // A delta of 0 or less cannot be relative because a zero lead marks an absolute stamp,
            // and each block opens with an absolute stamp so it decodes without the block before
            // it.
            const bool relative = n > 0 && delta >= 1 && delta <= 255;
            const std::size_t size = relative ? 8 : 11;
            // A record that would overflow the payload ends the block; the outer loop starts the
            // next block with it.
            if (p.size() + size > kMaxPayload) break;
            if (relative) {
                w.U8(static_cast<std::uint32_t>(delta));
            } else {
                w.U8(0);
                w.U24(static_cast<std::uint32_t>(stamp));
            }
            w.U16(Sat(h.steps, 0xFFFF));
            w.U16(Sat(h.brisk, 0xFFFF));
            w.U8(Sat(h.minutes, 0xFF));
            w.U16(Sat(h.calories, 0xFFFF));
            // The clamped stamp is kept, matching the decoder, which adds each delta to the
            // previous decoded stamp.
            previous = stamp;
            ++n;
            ++i;
        }
        p[countAt] = static_cast<std::uint8_t>(n);
        blocks.push_back(std::move(p));
    }
    return blocks;
}

bool DecodeDayBlock(const std::vector<std::uint8_t>& payload, std::vector<DayRecord>& out) {
    ByteReader r(payload);
    if (r.U8() != kKindDays) return false;
    const std::uint32_t first = r.U32();
    const std::uint32_t count = r.U8();
    // The size must match count records exactly, so a short or padded block is refused before
    // anything is read.
    if (!r.Ok() || count == 0 || r.Remaining() != count * kDayRecordSize) return false;
    std::vector<DayRecord> got;
    got.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        DayRecord d;
        d.number = first + k;
        d.date = r.U16();
        d.steps = r.U24();
        d.distance = r.U24();
        d.minutes = r.U16();
        d.calories100 = r.U24();
        d.fat100 = r.U24();
        d.exercise100 = r.U24();
        got.push_back(d);
    }
    if (!r.AtEnd()) return false;
    out.insert(out.end(), got.begin(), got.end());
    return true;
}

// Record sizes vary, so the length is checked per record and by AtEnd instead of up front.
bool DecodeHourBlock(const std::vector<std::uint8_t>& payload, std::vector<HourRecord>& out) {
    ByteReader r(payload);
    if (r.U8() != kKindHours) return false;
    const std::uint32_t first = r.U32();
    const std::uint32_t count = r.U8();
    if (!r.Ok() || count == 0) return false;
    std::vector<HourRecord> got;
    got.reserve(count);
    std::int64_t previous = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        HourRecord h;
        h.number = first + k;
        const std::uint32_t lead = r.U8();
        // A zero lead means an absolute stamp follows; otherwise the lead is the delta, e.g.
        // previous 100 and lead 1 give 101.
        if (lead == 0) {
            h.stamp = r.U24();
        } else {
            if (k == 0) return false;  // a block starts with an absolute stamp
            h.stamp = previous + lead;
        }
        h.steps = r.U16();
        h.brisk = r.U16();
        h.minutes = r.U8();
        h.calories = r.U16();
        // A delta can push the stamp past kMaxHourStamp, which fails the whole block.
        if (!r.Ok() || h.stamp > kMaxHourStamp) return false;
        previous = h.stamp;
        got.push_back(h);
    }
    if (!r.AtEnd()) return false;
    // Records reach out only after the whole block parsed, so a bad block leaves out unchanged.
    out.insert(out.end(), got.begin(), got.end());
    return true;
}

}  // namespace podrix::kivlink
