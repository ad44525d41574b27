// Payload encodings of the kivlink protocol (docs/kivlink-protocol.md, sections 3 to 5):
// settings, targets, machine texts and the packed day and hour records. Shared by the library
// and the virtual pedometer; every decoder checks lengths and ranges and never reads past its
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace podrix::kivlink {

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void U8(std::uint32_t v);
    void U16(std::uint32_t v);
    void U24(std::uint32_t v);
    void U32(std::uint32_t v);
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    // At most 63 bytes are written; longer text is cut.
    void Str(const std::string& text);

private:
    std::vector<std::uint8_t>& m_out;
};

// Reads fields in order; after the first read past the end every later read yields 0 and
// Ok() is false, so a caller checks once at the end.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit ByteReader(const std::vector<std::uint8_t>& v) : ByteReader(v.data(), v.size()) {}
    std::uint32_t U8();
    std::uint32_t U16();
    std::uint32_t U24();
    std::uint32_t U32();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::string Str();
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_pos == m_size; }
    std::size_t Remaining() const { return m_ok ? m_size - m_pos : 0; }

private:
    bool Take(std::size_t n);
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

inline constexpr std::size_t kMaxText = 63;

// Days since 2000-01-01 in the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
bool IsValidDate(int year, int month, int day);

struct DateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// The device's clock range: 2000-01-01 to 2099-12-31, every field a real calendar value.
bool IsValidDateTime(const DateTime& t);
void WriteDateTime(ByteWriter& w, const DateTime& t);
DateTime ReadDateTime(ByteReader& r);

inline constexpr int kMinWeight = 1, kMaxWeight = 300;
inline constexpr int kMinStride = 1, kMaxStride = 300;
inline constexpr int kMinGoal = 1, kMaxGoal = 200000;

struct Settings {
    DateTime clock;
    int weight = 0;
    int stride = 0;
    int goal = 0;
};
inline constexpr std::uint8_t kSetDate = 0x01;
inline constexpr std::uint8_t kSetTime = 0x02;

struct Targets {
    int morningStart = 0;
    int morningLast = 0;
    std::uint32_t morningTarget = 0;
    int eveningStart = 0;
    int eveningLast = 0;
    std::uint32_t eveningTarget = 0;
};
bool TargetsInRange(const Targets& t);
void WriteTargets(ByteWriter& w, const Targets& t);
Targets ReadTargets(ByteReader& r);

struct DayRecord {
    std::uint32_t number = 0;
    std::int64_t date = 0;  // days since 2000-01-01
    std::uint32_t steps = 0;
    std::uint32_t distance = 0;  // m
    std::uint32_t minutes = 0;
    std::uint32_t calories100 = 0;  // kcal x 100
    std::uint32_t fat100 = 0;       // g x 100
    std::uint32_t exercise100 = 0;  // Ex x 100
};

struct HourRecord {
    std::uint32_t number = 0;
    std::int64_t stamp = 0;  // hours since 2000-01-01 00:00
    std::uint32_t steps = 0;
    std::uint32_t brisk = 0;
    std::uint32_t minutes = 0;
    std::uint32_t calories = 0;
};

inline constexpr std::uint8_t kKindHours = 0;
inline constexpr std::uint8_t kKindDays = 1;
inline constexpr std::size_t kDayRecordSize = 19;
inline constexpr std::size_t kBlockHeaderSize = 6;  // kind, first number, count
inline constexpr std::int64_t kMaxHourStamp = (1 << 24) - 1;
inline constexpr std::int64_t kMaxDayDate = 0xFFFF;

// Packs consecutive records (numbers n, n+1, ...) into BLOCK payloads of at most
// kMaxPayload bytes. Values above a field's width are saturated, never wrapped.
std::vector<std::vector<std::uint8_t>> EncodeDayBlocks(const std::vector<DayRecord>& days);
std::vector<std::vector<std::uint8_t>> EncodeHourBlocks(const std::vector<HourRecord>& hours);

// Decodes one BLOCK payload. False when it is malformed or of another kind; `out` is then
// left as it was.
bool DecodeDayBlock(const std::vector<std::uint8_t>& payload, std::vector<DayRecord>& out);
bool DecodeHourBlock(const std::vector<std::uint8_t>& payload, std::vector<HourRecord>& out);

}  // namespace podrix::kivlink
