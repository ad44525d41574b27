// The state of a virtual pedometer: model, serial, clock, settings, D1 flag, morning/evening
// targets, warranty date, and its day and hour records, generated from a seed with a daily
// rhythm and kept up to date as the device's clock runs (podrix::Clock, so tests can drive it).
// Records and closing follow docs/kivlink-protocol.md, section 4.
//
// Not thread-safe: PedometerSim serialises access.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/kivlink_codec.h"

namespace podrix::sim {

namespace kl = podrix::kivlink;

// True for a model name of the model table (foundation/model_table.h), compared exactly.
bool IsKnownModel(const std::string& model);

struct PedometerConfig {
    std::string model = "QS541";
    std::string serial;        // empty: "0" + the model's digits + 8 digits from the seed
    std::string hardwareCode;  // empty: the model's usual code; "none": no code
    std::string version = "V2.13";
    int days = 35;  // days of history before today (the device keeps the newest 35)
    std::uint64_t seed = 1;
    int weight = 60;
    int stride = 70;
    int goal = 10000;
    int d1 = 0;
    kl::Targets targets{5, 8, 3000, 18, 23, 4000};
    std::string warranty;  // "YYYY/MM/DD"; empty: two years after the first day of history
};

// Checks a configuration; false with the reason in *error.
bool ValidateConfig(const PedometerConfig& config, std::string* error);

class PedometerState {
public:
    static constexpr std::size_t kDayCapacity = 35;
    static constexpr std::size_t kHourCapacity = 3000;

    // Generates the history up to the device's current time. REQUIRES: ValidateConfig passed.
    explicit PedometerState(const PedometerConfig& config);

    // The whole device as text (settings, clock, open and closed records), so that one
    // pedometer can be carried from one run of the simulator to the next, and back. A loaded
    // device's clock has kept running meanwhile: the records of the time in between are closed
    // as if it had been worn. Null, with the reason, for a text Serialize did not make.
    std::string Serialize() const;
    static std::unique_ptr<PedometerState> Parse(const std::string& text, std::string* error);

    // Moves the clock on by `seconds`, closing the records of the time in between as if the
    // device had been worn meanwhile.
    void AdvanceClock(std::int64_t seconds);

    const std::string& Model() const { return m_config.model; }
    // What the model table says the model has: morning/evening targets, the D1 flag, a
    // warranty date.
    bool HasTargets() const;
    bool HasD1() const;
    bool HasWarranty() const;
    std::string TypeText() const;
    const std::string& Version() const { return m_config.version; }
    const std::string& Serial() const { return m_serial; }
    std::string OlderSerial() const;

    // The clock, after bringing the records up to it.
    kl::DateTime Now();
    // Sets the date and/or time (flags kSetDate, kSetTime) and the three settings.
    void Set(std::uint8_t flags, const kl::DateTime& clock, int weight, int stride, int goal);
    int Weight() const { return m_weight; }
    int Stride() const { return m_stride; }
    int Goal() const { return m_goal; }
    kl::DateTime Warranty() const { return m_warranty; }
    int D1() const { return m_d1; }
    void SetD1(int d1) { m_d1 = d1; }
    const kl::Targets& Targets() const { return m_targets; }
    void SetTargets(const kl::Targets& t) { m_targets = t; }

    // Close the open hour (CLOSE_HOUR) or the open hour and day (CLOSE_DAY) now; the number of
    // the record closed.
    std::int64_t CloseHourNow();
    std::int64_t CloseDayNow();

    // Closed records numbered after `after` (-1, or beyond the newest: all), oldest first.
    std::vector<kl::DayRecord> DaysAfter(std::int64_t after, std::size_t max);
    std::vector<kl::HourRecord> HoursAfter(std::int64_t after, std::size_t max);
    // The closed record with this number, when the device still holds it.
    std::optional<kl::DayRecord> Day(std::int64_t number) const;
    std::optional<kl::HourRecord> Hour(std::int64_t number) const;
    std::int64_t NewestDayNumber() const { return m_lastDayNumber > 0 ? m_lastDayNumber : -1; }
    std::int64_t NewestHourNumber() const { return m_lastHourNumber > 0 ? m_lastHourNumber : -1; }

    // Read-only views for tests.
    const std::deque<kl::DayRecord>& Days() const { return m_days; }
    const std::deque<kl::HourRecord>& Hours() const { return m_hours; }
    // Steps walked in the open hour and the open day so far.
    std::uint32_t OpenHourSteps() const;
    std::uint32_t OpenDaySteps() const;

private:
    struct OpenHour {
        std::int64_t stamp = 0;    // hours since 2000-01-01
        std::int64_t covered = 0;  // seconds of this hour the device spent in it
    };
    struct OpenDay {
        std::int64_t date = 0;  // days since 2000-01-01
        std::uint64_t steps = 0, brisk = 0, minutes = 0, calories = 0;
    };

    struct Loaded {};  // constructor tag: no history, Parse fills the state in
    PedometerState(const PedometerConfig& config, Loaded);

    std::int64_t DeviceSeconds() const;  // seconds since 2000-01-01 00:00, device clock
    void AdvanceTo(std::int64_t t);
    void CloseHourRecord();
    void CloseDayRecord();
    kl::HourRecord HourValues(std::int64_t stamp, std::int64_t covered) const;

    PedometerConfig m_config;
    std::string m_serial;
    int m_weight, m_stride, m_goal, m_d1;
    kl::Targets m_targets;
    kl::DateTime m_warranty;
    std::int64_t m_offset = 0;    // device clock minus the PC's local clock, seconds
    std::int64_t m_lastSeen = 0;  // device second the records were last brought up to
    OpenHour m_openHour;
    OpenDay m_openDay;
    std::int64_t m_lastHourNumber = 0;
    std::int64_t m_lastDayNumber = 0;
    std::deque<kl::HourRecord> m_hours;
    std::deque<kl::DayRecord> m_days;
};

// The pedometer day a device second belongs to: days run from 02:00 to 01:59:59.
std::int64_t PedometerDayOf(std::int64_t deviceSeconds);

}  // namespace podrix::sim
