/*
 * Simulates a pedometer's memory: hourly and daily step records generated from a seed, kept in
 * capped rings with running numbers, plus the text form used to save and reload them. The device
 * clock is the local wall time plus m_offset, and m_lastSeen marks how far records have been
 * generated. Queries first call AdvanceTo, which closes an hour record at each hour end and a day
 * record at each 02:00 crossing. Steps of the open hour come from HourValues scaled by the seconds
 * it has covered, and closing an hour adds its values to the open day. Set moves the clock by
 * changing the offset and realigns the open records, while Parse checks a saved text line by line
 * and against itself, then runs the loaded device forward to the present.
 */
#include "device/testing/pedometer_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "foundation/clock.h"
#include "foundation/model_table.h"

namespace podrix::sim {
namespace {

// Times between midnight and 02:00 belong to the previous day: PedometerDayOf(d * 86400 + 5400),
// which is 01:30 on day d, gives FloorDiv(d * 86400 - 1800, 86400) = d - 1.
constexpr std::int64_t kDayStartSeconds = 2 * 3600;  // a pedometer day starts at 02:00
constexpr int kMaxHistoryDays = 3650;

std::uint64_t Mix(std::uint64_t x) {  // splitmix64
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Returns a repeatable value in [0, 1): the top 53 bits of the mixed hash divided by 2^53. The
// salt keeps the streams apart, so the same key yields independent values for the day factor (1),
// the hour noise (2) and the brisk share (3).
double Unit(std::uint64_t seed, std::int64_t key, std::uint64_t salt) {
    return static_cast<double>(Mix(seed ^ Mix(static_cast<std::uint64_t>(key) * 31 + salt)) >> 11) /
           9007199254740992.0;
}

// Rounds toward negative infinity where plain division rounds toward zero: FloorDiv(-1, 86400) is
// -1, not 0, so times before the day count's origin still land in the right day and hour.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The trailing %c catches anything after the day, which makes sscanf return 4 and the text count
// as bad; "2030/05/17x" is refused. The time of day is always zero.
bool ParseSlashDate(const std::string& text, kl::DateTime& out) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d/%d/%d%c", &y, &m, &d, &tail) != 3) return false;
    if (!kl::IsValidDate(y, m, d)) return false;
    out = kl::DateTime{y, m, d, 0, 0, 0};
    return true;
}

std::string DefaultHardwareCode(const std::string& model) {
    return ModelHardwareCode(ModelTypeCode(model));
}

}  // namespace

// The pedometer day number, with days beginning at 02:00 rather than at midnight.
std::int64_t PedometerDayOf(std::int64_t deviceSeconds) {
    return FloorDiv(deviceSeconds - kDayStartSeconds, 86400);
}

bool IsKnownModel(const std::string& model) {
    return ModelTypeCode(model) != kUnknownModelType;
}

// Checks in a fixed order and reports only the first problem; both a new device and a loaded one
// go through it.
bool ValidateConfig(const PedometerConfig& c, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    if (!IsKnownModel(c.model)) return fail("unknown model '" + c.model + "'");
    // The unsigned char parameter keeps isalnum away from negative char values.
    if (c.serial.size() > 24 || !std::all_of(c.serial.begin(), c.serial.end(),
                                             [](unsigned char ch) { return std::isalnum(ch); }))
        return fail("a serial is 1 to 24 letters and digits");
    if (c.hardwareCode.size() > 16 ||
        !std::all_of(c.hardwareCode.begin(), c.hardwareCode.end(),
                     [](unsigned char ch) { return std::isalnum(ch); }))
        return fail("a hardware code is up to 16 letters and digits");
    if (c.version.size() > kl::kMaxText) return fail("version text too long");
    if (c.days < 0 || c.days > kMaxHistoryDays) return fail("days must be 0 to 3650");
    if (c.weight < kl::kMinWeight || c.weight > kl::kMaxWeight || c.stride < kl::kMinStride ||
        c.stride > kl::kMaxStride || c.goal < kl::kMinGoal || c.goal > kl::kMaxGoal)
        return fail("weight, stride or goal out of range");
    if (c.d1 < 0 || c.d1 > 255) return fail("D1 must be 0 to 255");
    if (!kl::TargetsInRange(c.targets)) return fail("target hours out of range");
    kl::DateTime w;
    // The warranty is parsed here only to check it; the result in w is discarded.
    if (!c.warranty.empty() && !ParseSlashDate(c.warranty, w))
        return fail("warranty date is not YYYY/MM/DD");
    return true;
}

PedometerState::PedometerState(const PedometerConfig& config)
    : m_config(config),
      m_weight(config.weight),
      m_stride(config.stride),
      m_goal(config.goal),
      m_d1(config.d1),
      m_targets(config.targets) {
    m_serial = config.serial;
    // Without a serial one is derived: "0", the model text from its third character on, and eight
    // digits from the seed, zero-padded, so that a mixed value whose remainder is 4217 gives
    // "00004217". The same seed always gives the same serial.
    if (m_serial.empty()) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08llu",
                      static_cast<unsigned long long>(Mix(config.seed) % 100000000ULL));
        m_serial = "0" + config.model.substr(2) + digits;
    }
    // The device was switched on at 02:00 `days` pedometer days ago; its history is what it
    // recorded since, so running the clock forward from there generates it.
    const std::int64_t now = DeviceSeconds();
    // Starting the history at 02:00 of the first day and advancing to now generates it all. With
    // days 3 and now at 10:00 on day D, start is (D - 3) * 86400 + 7200; AdvanceTo then closes 80
    // hour records and 3 day records, leaving hour 10 of day D open.
    const std::int64_t firstDay = PedometerDayOf(now) - config.days;
    const std::int64_t start = firstDay * 86400 + kDayStartSeconds;
    m_openDay.date = firstDay;
    // Hour stamps count whole hours from the same origin as the device seconds.
    m_openHour.stamp = FloorDiv(start, 3600);
    m_lastSeen = start;
    AdvanceTo(now);
    if (!config.warranty.empty()) {
        ParseSlashDate(config.warranty, m_warranty);
    } else {
        // The default warranty ends two years after the first day; clamping the day to 28 keeps
        // the date valid in every month.
        int y, m, d;
        kl::CivilFromDays(firstDay, y, m, d);
        m_warranty = kl::DateTime{y + 2, m, std::min(d, 28), 0, 0, 0};
    }
}

// Fills in only what the config holds; Parse sets the clock, the open records, the counters and
// the rings afterwards.
PedometerState::PedometerState(const PedometerConfig& config, Loaded)
    : m_config(config),
      m_serial(config.serial),
      m_weight(config.weight),
      m_stride(config.stride),
      m_goal(config.goal),
      m_d1(config.d1),
      m_targets(config.targets) {}

namespace {

constexpr char kStateHeader[] = "pedometer-sim state 1";

// One line of the state text: its key and its numbers, read strictly.
bool Numbers(std::istringstream& in, std::int64_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        if (!(in >> out[i])) return false;
    }
    std::string rest;
    return !(in >> rest);
}

}  // namespace

// One key per line in a fixed order, with records oldest first, so Parse's check of consecutive
// numbers holds. An empty hardware code is written as "-", because a value-less line would make
// Parse's single-token read fail.
std::string PedometerState::Serialize() const {
    std::ostringstream out;
    const kl::Targets& t = m_targets;
    out << kStateHeader << "\n"
        << "model " << m_config.model << "\n"
        << "serial " << m_serial << "\n"
        << "hardware-code " << (m_config.hardwareCode.empty() ? "-" : m_config.hardwareCode) << "\n"
        << "version " << m_config.version << "\n"
        << "seed " << m_config.seed << "\n"
        << "settings " << m_weight << " " << m_stride << " " << m_goal << " " << m_d1 << "\n"
        << "targets " << t.morningStart << " " << t.morningLast << " " << t.morningTarget << " "
        << t.eveningStart << " " << t.eveningLast << " " << t.eveningTarget << "\n"
        << "warranty " << m_warranty.year << " " << m_warranty.month << " " << m_warranty.day
        << "\n"
        << "clock-offset " << m_offset << "\n"
        << "last-seen " << m_lastSeen << "\n"
        << "open-hour " << m_openHour.stamp << " " << m_openHour.covered << "\n"
        << "open-day " << m_openDay.date << " " << m_openDay.steps << " " << m_openDay.brisk << " "
        << m_openDay.minutes << " " << m_openDay.calories << "\n"
        << "numbers " << m_lastDayNumber << " " << m_lastHourNumber << "\n";
    for (const kl::DayRecord& d : m_days) {
        out << "day " << d.number << " " << d.date << " " << d.steps << " " << d.distance << " "
            << d.minutes << " " << d.calories100 << " " << d.fat100 << " " << d.exercise100 << "\n";
    }
    for (const kl::HourRecord& h : m_hours) {
        out << "hour " << h.number << " " << h.stamp << " " << h.steps << " " << h.brisk << " "
            << h.minutes << " " << h.calories << "\n";
    }
    return out.str();
}

// Returns null with "line N: why" on the first problem; checks made after the loop report the last
// line read. The first line must be exactly the header, and after it the keys may come in any
// order.
std::unique_ptr<PedometerState> PedometerState::Parse(const std::string& text, std::string* error) {
    int lineNumber = 0;
    auto fail = [&](const std::string& why) -> std::unique_ptr<PedometerState> {
        if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return nullptr;
    };
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kStateHeader) {
        lineNumber = 1;
        return fail("not a pedometer-sim state");
    }
    lineNumber = 1;
    PedometerConfig config;
    std::int64_t settings[4] = {config.weight, config.stride, config.goal, config.d1};
    std::int64_t targets[6] = {};
    std::int64_t warranty[3] = {};
    std::int64_t offset = 0, lastSeen = 0, openHour[2] = {}, openDay[5] = {}, numbers[2] = {};
    std::deque<kl::DayRecord> days;
    std::deque<kl::HourRecord> hours;
    // Every key but the records must come exactly once.
    const std::vector<std::string> required = {
        "model",    "serial",       "hardware-code", "version",   "seed",     "settings", "targets",
        "warranty", "clock-offset", "last-seen",     "open-hour", "open-day", "numbers"};
    std::vector<std::string> seen;
    while (std::getline(lines, line)) {
        ++lineNumber;
        // Blank lines are skipped but still counted, so reported line numbers match the file.
        if (line.empty()) continue;
        std::istringstream in(line);
        std::string key;
        in >> key;
        bool ok = true;
        // Record lines may appear anywhere and any number of times. Every field, the date and the
        // stamp included, must fit 0 to 0xFFFFFFFF, because the numbers and counts are stored as
        // 32-bit values.
        if (key == "day" || key == "hour") {
            std::int64_t v[8] = {};
            const int n = key == "day" ? 8 : 6;
            ok = Numbers(in, v, n);
            for (int i = 0; ok && i < n; ++i) ok = v[i] >= 0 && v[i] <= 0xFFFFFFFFLL;
            if (!ok) return fail("bad " + key + " record");
            if (key == "day") {
                kl::DayRecord d;
                d.number = static_cast<std::uint32_t>(v[0]);
                d.date = v[1];
                d.steps = static_cast<std::uint32_t>(v[2]);
                d.distance = static_cast<std::uint32_t>(v[3]);
                d.minutes = static_cast<std::uint32_t>(v[4]);
                d.calories100 = static_cast<std::uint32_t>(v[5]);
                d.fat100 = static_cast<std::uint32_t>(v[6]);
                d.exercise100 = static_cast<std::uint32_t>(v[7]);
                // Each record must carry the previous number plus one, which Numbered's indexing
                // relies on; 5, 6, 7 loads, while 5, 7 fails.
                if (!days.empty() && d.number != days.back().number + 1)
                    return fail("day records are not consecutive");
                days.push_back(d);
            } else {
                kl::HourRecord h;
                h.number = static_cast<std::uint32_t>(v[0]);
                h.stamp = v[1];
                h.steps = static_cast<std::uint32_t>(v[2]);
                h.brisk = static_cast<std::uint32_t>(v[3]);
                h.minutes = static_cast<std::uint32_t>(v[4]);
                h.calories = static_cast<std::uint32_t>(v[5]);
                if (!hours.empty() && h.number != hours.back().number + 1)
                    return fail("hour records are not consecutive");
                hours.push_back(h);
            }
            continue;
        }
        if (std::find(required.begin(), required.end(), key) == required.end())
            return fail("unknown key '" + key + "'");
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return fail("'" + key + "' twice");
        seen.push_back(key);
        if (key == "model" || key == "serial" || key == "hardware-code" || key == "version") {
            std::string value, rest;
            // A value must be one token; a model or version with a space in it fails.
            ok = static_cast<bool>(in >> value) && !(in >> rest);
            if (key == "model") config.model = value;
            if (key == "serial") config.serial = value;
            // "-" maps back to an empty code, mirroring Serialize.
            if (key == "hardware-code") config.hardwareCode = value == "-" ? "" : value;
            if (key == "version") config.version = value;
        } else if (key == "seed") {
            std::int64_t seed = 0;
            // The seed is read as a signed number and must not be negative.
            ok = Numbers(in, &seed, 1) && seed >= 0;
            config.seed = static_cast<std::uint64_t>(seed);
        } else if (key == "settings") {
            ok = Numbers(in, settings, 4);
        } else if (key == "targets") {
            ok = Numbers(in, targets, 6);
        } else if (key == "warranty") {
            ok = Numbers(in, warranty, 3) &&
                 kl::IsValidDate(static_cast<int>(warranty[0]), static_cast<int>(warranty[1]),
                                 static_cast<int>(warranty[2]));
        } else if (key == "clock-offset") {
            ok = Numbers(in, &offset, 1);
        } else if (key == "last-seen") {
            ok = Numbers(in, &lastSeen, 1);
        } else if (key == "open-hour") {
            // An open hour covers between 0 and 3600 seconds.
            ok = Numbers(in, openHour, 2) && openHour[1] >= 0 && openHour[1] <= 3600;
        } else if (key == "open-day") {
            ok = Numbers(in, openDay, 5);
            // The open day's date may be negative, but its four sums may not.
            for (int i = 1; ok && i < 5; ++i) ok = openDay[i] >= 0;
        } else if (key == "numbers") {
            ok = Numbers(in, numbers, 2) && numbers[0] >= 0 && numbers[1] >= 0 &&
                 numbers[0] <= 0x7FFFFFFF && numbers[1] <= 0x7FFFFFFF;
        }
        if (!ok) return fail("bad value of '" + key + "'");
    }
    // A key that never appeared is reported only after the whole text was read.
    for (const std::string& key : required) {
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) return fail("no '" + key + "'");
    }
    config.weight = static_cast<int>(settings[0]);
    config.stride = static_cast<int>(settings[1]);
    config.goal = static_cast<int>(settings[2]);
    config.d1 = static_cast<int>(settings[3]);
    config.targets =
        kl::Targets{static_cast<int>(targets[0]),           static_cast<int>(targets[1]),
                    static_cast<std::uint32_t>(targets[2]), static_cast<int>(targets[3]),
                    static_cast<int>(targets[4]),           static_cast<std::uint32_t>(targets[5])};
    std::string why;
    // Checked here because ValidateConfig lets an empty serial through, and a loaded state does
    // not derive one.
    if (config.serial.empty()) return fail("no serial");
    if (!ValidateConfig(config, &why)) return fail(why);
    if (days.size() > kDayCapacity || hours.size() > kHourCapacity)
        return fail("more records than the device keeps");
    // With an empty ring the counter is not checked against any record.
    if ((!days.empty() && days.back().number != numbers[0]) ||
        (!hours.empty() && hours.back().number != numbers[1]))
        return fail("the newest record numbers do not match the records");
    // The open hour and open day must be those holding lastSeen: with lastSeen 7200, the open hour
    // must be stamp 2 and the open day must be PedometerDayOf(7200).
    if (openHour[0] != FloorDiv(lastSeen, 3600) || openDay[0] != PedometerDayOf(lastSeen))
        return fail("the open records do not belong to the last time seen");

    // A device's clock shows the years 2000 to 2099 only. Anything outside would have the
    // loading below close records hour by hour for ages (or overflow the clock sum).
    const std::int64_t clockStart = kl::DaysFromCivil(2000, 1, 1) * 86400;
    const std::int64_t clockEnd = kl::DaysFromCivil(2100, 1, 1) * 86400;
    if (lastSeen < clockStart || lastSeen >= clockEnd)
        return fail("the last time seen is outside the years 2000 to 2099");
    // The offset may move the clock by at most the width of the allowed range either way; the
    // resulting clock is checked again once the state exists.
    if (offset < -(clockEnd - clockStart) || offset > clockEnd - clockStart)
        return fail("the clock offset puts the device's clock outside the years 2000 to 2099");

    auto state = std::unique_ptr<PedometerState>(new PedometerState(config, Loaded{}));
    state->m_warranty = kl::DateTime{static_cast<int>(warranty[0]),
                                     static_cast<int>(warranty[1]),
                                     static_cast<int>(warranty[2]),
                                     0,
                                     0,
                                     0};
    state->m_offset = offset;
    state->m_lastSeen = lastSeen;
    state->m_openHour = OpenHour{openHour[0], openHour[1]};
    state->m_openDay.date = openDay[0];
    state->m_openDay.steps = static_cast<std::uint64_t>(openDay[1]);
    state->m_openDay.brisk = static_cast<std::uint64_t>(openDay[2]);
    state->m_openDay.minutes = static_cast<std::uint64_t>(openDay[3]);
    state->m_openDay.calories = static_cast<std::uint64_t>(openDay[4]);
    state->m_lastDayNumber = numbers[0];
    state->m_lastHourNumber = numbers[1];
    state->m_days = std::move(days);
    state->m_hours = std::move(hours);
    // The wall clock plus the loaded offset must also land between 2000 and 2099 before AdvanceTo
    // runs.
    const std::int64_t now = state->DeviceSeconds();
    if (now < clockStart || now >= clockEnd)
        return fail("the clock offset puts the device's clock outside the years 2000 to 2099");
    // The device kept running while it was away: bring it up to its clock now.
    state->AdvanceTo(state->DeviceSeconds());
    return state;
}

// The records are first brought up to now under the old offset, then the offset jumps and
// AdvanceTo fills the skipped time as if the device had kept running: 7200 seconds adds two more
// closed hours. Zero or negative amounts change nothing.
void PedometerState::AdvanceClock(std::int64_t seconds) {
    if (seconds <= 0) return;
    AdvanceTo(DeviceSeconds());
    m_offset += seconds;
    AdvanceTo(DeviceSeconds());
}

bool PedometerState::HasTargets() const {
    return ModelHas(ModelTypeCode(m_config.model), ModelFeature::kMorningEvening);
}

bool PedometerState::HasD1() const {
    return ModelHas(ModelTypeCode(m_config.model), ModelFeature::kD1Flag);
}

bool PedometerState::HasWarranty() const {
    return ModelHas(ModelTypeCode(m_config.model), ModelFeature::kWarrantyDate);
}

// A hardware code of "none" means none at all: code AB12 and model X give "KIV-AB12-X", while
// "none" gives "KIV-X".
std::string PedometerState::TypeText() const {
    std::string code =
        m_config.hardwareCode.empty() ? DefaultHardwareCode(m_config.model) : m_config.hardwareCode;
    if (code == "none") code.clear();
    return code.empty() ? "KIV-" + m_config.model : "KIV-" + code + "-" + m_config.model;
}

// Leading zeros are dropped: "000123" gives "123", and a serial of zeros only gives "0".
std::string PedometerState::OlderSerial() const {
    const std::size_t first = m_serial.find_first_not_of('0');
    return first == std::string::npos ? "0" : m_serial.substr(first);
}

// The local wall time, turned into seconds on the DaysFromCivil day count, plus the offset that
// Set and AdvanceClock maintain.
std::int64_t PedometerState::DeviceSeconds() const {
    const LocalTime t = ToLocalTime(Clock::Instance().Now());
    return kl::DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second + m_offset;
}

// Records are advanced first, then the seconds are split into fields with FloorDiv: day * 86400 +
// 45296 gives 12:34:56 on that day.
kl::DateTime PedometerState::Now() {
    const std::int64_t t = DeviceSeconds();
    AdvanceTo(t);
    kl::DateTime out;
    kl::CivilFromDays(FloorDiv(t, 86400), out.year, out.month, out.day);
    const std::int64_t s = t - FloorDiv(t, 86400) * 86400;
    out.hour = static_cast<int>(s / 3600);
    out.minute = static_cast<int>(s / 60 % 60);
    out.second = static_cast<int>(s % 60);
    return out;
}

// Each turn either ends inside the open hour or closes it at its end. With lastSeen at 10:20 and t
// at 12:05 the first turn adds 40 minutes and closes hour 10, the second closes hour 11 at 12:00,
// and the third adds 5 minutes to hour 12 and stops.
void PedometerState::AdvanceTo(std::int64_t t) {
    // Time only runs forward here; setting the clock back is handled by Set.
    while (t > m_lastSeen) {
        const std::int64_t hourEnd = (m_openHour.stamp + 1) * 3600;
        if (t < hourEnd) {
            m_openHour.covered += t - m_lastSeen;
            m_lastSeen = t;
            break;
        }
        m_openHour.covered += std::max<std::int64_t>(0, hourEnd - m_lastSeen);
        CloseHourRecord();
        // The day is checked after the hour was closed, so the 01:00 hour, which ends at 02:00,
        // still counts toward the day it belonged to.
        if (PedometerDayOf(hourEnd) != m_openDay.date) {
            CloseDayRecord();
            m_openDay = OpenDay{PedometerDayOf(hourEnd)};
        }
        m_openHour = OpenHour{hourEnd / 3600, 0};
        m_lastSeen = hourEnd;
    }
}

// The values depend only on the seed, the stamp, covered and the current stride and weight, so
// OpenHourSteps shows what closing the hour would record. With a base of 900, factors of 1 and
// covered 1800 (share 0.5), steps are 450 and minutes round(450 / 110) = 4. Stride 70 and weight
// 60 then give calories round(450 × 70 × 60 × 1e-5) = 19.
kl::HourRecord PedometerState::HourValues(std::int64_t stamp, std::int64_t covered) const {
    // Steps in a full hour of an ordinary weekday, by hour of day.
    static const int kRhythm[24] = {40,  10,  0,   0,   0,   30,   250,  900, 1200, 600, 400, 500,
                                    800, 500, 400, 450, 600, 1000, 1300, 900, 500,  300, 150, 80};
    const std::uint64_t seed = m_config.seed;
    // The hour of day comes from FloorDiv, so even a negative stamp gives 0 to 23.
    const int hour = static_cast<int>(stamp - FloorDiv(stamp, 24) * 24);
    const std::int64_t day = FloorDiv(stamp, 24);
    const int weekday = static_cast<int>((day + 6) % 7);  // 2000-01-01 was a Saturday; 0 = Sunday
    double base = kRhythm[hour];
    if (weekday == 0 || weekday == 6) base *= hour < 10 ? 0.4 : 1.3;  // weekends start late
    // The day factor spans 0.35 to 1.65 and the hour noise 0.5 to 1.5; the brisk share below spans
    // 0.15 to 0.65.
    const double dayFactor = 0.35 + 1.3 * Unit(seed, day, 1);
    const double noise = 0.5 + Unit(seed, stamp, 2);
    const double share = std::clamp(static_cast<double>(covered) / 3600.0, 0.0, 1.0);
    const double steps = std::round(base * dayFactor * noise * share);
    kl::HourRecord r;
    r.stamp = stamp;
    r.steps = static_cast<std::uint32_t>(steps);
    r.brisk = static_cast<std::uint32_t>(std::round(steps * (0.15 + 0.5 * Unit(seed, stamp, 3))));
    r.minutes = static_cast<std::uint32_t>(std::min(60.0, std::round(steps / 110.0)));
    r.calories = static_cast<std::uint32_t>(std::round(steps * m_stride * m_weight * 1e-5));
    return r;
}

// The counter is raised before use, so numbers keep rising as old records leave the front of the
// ring and stay consecutive. The hour's values are added into the open day.
void PedometerState::CloseHourRecord() {
    kl::HourRecord r = HourValues(m_openHour.stamp, m_openHour.covered);
    r.number = static_cast<std::uint32_t>(++m_lastHourNumber);
    m_openDay.steps += r.steps;
    m_openDay.brisk += r.brisk;
    m_openDay.minutes += r.minutes;
    m_openDay.calories += r.calories;
    m_hours.push_back(r);
    if (m_hours.size() > kHourCapacity) m_hours.pop_front();
}

// With 10000 steps and stride 70, distance is 7000; 77 calories give calories100 7700 and fat100
// 1000, and 3000 brisk steps give exercise100 150.
void PedometerState::CloseDayRecord() {
    kl::DayRecord d;
    d.number = static_cast<std::uint32_t>(++m_lastDayNumber);
    d.date = m_openDay.date;
    d.steps = static_cast<std::uint32_t>(m_openDay.steps);
    d.distance =
        static_cast<std::uint32_t>(m_openDay.steps * static_cast<std::uint64_t>(m_stride) / 100);
    d.minutes = static_cast<std::uint32_t>(m_openDay.minutes);
    d.calories100 = static_cast<std::uint32_t>(m_openDay.calories * 100);
    d.fat100 = static_cast<std::uint32_t>(std::llround(m_openDay.calories / 7.7 * 100));
    d.exercise100 = static_cast<std::uint32_t>(std::llround(m_openDay.brisk / 2000.0 * 100));
    m_days.push_back(d);
    if (m_days.size() > kDayCapacity) m_days.pop_front();
}

// Weight, stride and goal are always stored; the clock changes only with a date or time flag.
// Records are advanced under the old clock first, then the offset moves. Setting 15:00 at 10:20 on
// the same date closes hour 10 with 20 minutes, opens hour 15 empty, and leaves hours 11 to 14
// without records.
void PedometerState::Set(std::uint8_t flags, const kl::DateTime& clock, int weight, int stride,
                         int goal) {
    m_weight = weight;
    m_stride = stride;
    m_goal = goal;
    if ((flags & (kl::kSetDate | kl::kSetTime)) == 0) return;
    const std::int64_t now = DeviceSeconds();
    AdvanceTo(now);
    std::int64_t day = FloorDiv(now, 86400);
    std::int64_t secondOfDay = now - day * 86400;
    if (flags & kl::kSetDate) day = kl::DaysFromCivil(clock.year, clock.month, clock.day);
    if (flags & kl::kSetTime) secondOfDay = clock.hour * 3600 + clock.minute * 60 + clock.second;
    const std::int64_t target = day * 86400 + secondOfDay;
    m_offset += target - now;
    // An open record always belongs to the hour and day the clock shows.
    if (FloorDiv(target, 3600) != m_openHour.stamp) {
        CloseHourRecord();
        m_openHour = OpenHour{FloorDiv(target, 3600), 0};
    }
    if (PedometerDayOf(target) != m_openDay.date) {
        CloseDayRecord();
        m_openDay = OpenDay{PedometerDayOf(target)};
    }
    // Generation continues from the new clock time, so AdvanceTo starts counting from there.
    m_lastSeen = target;
}

// Closes the open hour early and restarts its covered seconds while keeping its stamp, so a later
// close of the same hour records that stamp again. Returns the newest hour number.
std::int64_t PedometerState::CloseHourNow() {
    AdvanceTo(DeviceSeconds());
    CloseHourRecord();
    m_openHour.covered = 0;
    return m_lastHourNumber;
}

// Same for the day: the hour is closed so that its steps reach the day, then a new open day with
// the same date begins.
std::int64_t PedometerState::CloseDayNow() {
    AdvanceTo(DeviceSeconds());
    CloseHourRecord();
    m_openHour.covered = 0;
    CloseDayRecord();
    m_openDay = OpenDay{PedometerDayOf(m_lastSeen)};
    return m_lastDayNumber;
}

// Records numbered above after, oldest first, up to max. With a ring of 5 to 9, after 7 gives 8
// and 9; after 12 while the newest is 9 counts as foreign and returns 5 to 9.
template <typename R>
static std::vector<R> After(const std::deque<R>& ring, std::int64_t after, std::int64_t newest,
                            std::size_t max) {
    if (after < 0 || after > newest) after = -1;  // reset or another device: everything
    std::vector<R> out;
    for (const R& r : ring) {
        if (out.size() >= max) break;
        if (static_cast<std::int64_t>(r.number) > after) out.push_back(r);
    }
    return out;
}

// Indexing by the distance from the front's number needs consecutive numbers: with a front of 5,
// number 7 is at index 2. Numbers already dropped from the ring give nothing.
template <typename R>
static std::optional<R> Numbered(const std::deque<R>& ring, std::int64_t number) {
    if (ring.empty() || number < ring.front().number || number > ring.back().number) return {};
    return ring[static_cast<std::size_t>(number - ring.front().number)];
}

std::optional<kl::DayRecord> PedometerState::Day(std::int64_t number) const {
    return Numbered(m_days, number);
}

std::optional<kl::HourRecord> PedometerState::Hour(std::int64_t number) const {
    return Numbered(m_hours, number);
}

// Advancing first includes every record due by the present clock.
std::vector<kl::DayRecord> PedometerState::DaysAfter(std::int64_t after, std::size_t max) {
    AdvanceTo(DeviceSeconds());
    return After(m_days, after, m_lastDayNumber, max);
}

std::vector<kl::HourRecord> PedometerState::HoursAfter(std::int64_t after, std::size_t max) {
    AdvanceTo(DeviceSeconds());
    return After(m_hours, after, m_lastHourNumber, max);
}

// The open hour's steps so far, computed from its covered share; nothing is stored.
std::uint32_t PedometerState::OpenHourSteps() const {
    return HourValues(m_openHour.stamp, m_openHour.covered).steps;
}

// The day's closed hours plus the open hour's share so far.
std::uint32_t PedometerState::OpenDaySteps() const {
    return static_cast<std::uint32_t>(m_openDay.steps) + OpenHourSteps();
}

}  // namespace podrix::sim
