// Wall time, a monotonic tick and waits behind one replaceable object, so that the many fixed
// waits and retries of the programs run instantly and deterministically in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace podrix {

struct LocalTime {
    int year = 1900;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;   // 0-23
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 0 = Sunday
};

// Thread safety: implementations must allow calls from any thread.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;

    virtual TimePoint Now() const = 0;        // wall time
    virtual std::int64_t TickMs() const = 0;  // monotonic milliseconds
    virtual void SleepMs(int ms) = 0;

    // The process-wide clock; the system clock unless a test installed another one.
    static Clock& Instance();
    // Installs `clock` (not owned; must outlive its use). nullptr restores the system clock.
    static void SetInstance(Clock* clock);
};

class SystemClock : public Clock {
public:
    TimePoint Now() const override;
    std::int64_t TickMs() const override;
    void SleepMs(int ms) override;
};

// A clock for tests: time stands still until SleepMs or Advance moves it; sleeping never blocks.
class FakeClock : public Clock {
public:
    explicit FakeClock(TimePoint start = TimePoint{});
    TimePoint Now() const override;
    std::int64_t TickMs() const override;
    void SleepMs(int ms) override;
    void Advance(std::chrono::milliseconds delta);
    void Set(TimePoint now);
    std::int64_t TotalSleptMs() const;

private:
    mutable std::mutex m_mutex;
    TimePoint m_now;
    std::int64_t m_tick = 0;
    std::int64_t m_slept = 0;
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::SetInstance(&clock); }
    ~ScopedClock() { Clock::SetInstance(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

LocalTime ToLocalTime(Clock::TimePoint t);
// Local calendar time back to a time point (mktime rules: fields out of range are normalised).
Clock::TimePoint FromLocalTime(const LocalTime& t);

}  // namespace podrix
