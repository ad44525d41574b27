/*
 * Provides a swappable process-wide clock. Clock::Instance returns the clock installed through
 * SetInstance, or a built-in system clock when none is installed. SystemClock reads wall time and
 * a steady millisecond tick. FakeClock keeps its own time under a mutex and moves forward only
 * when told. The local-time helpers convert through the C library in the process's time zone.
 */
#include "foundation/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace podrix {
namespace {
// Null means no clock is installed and the system clock is used.
std::atomic<Clock*> g_clock{nullptr};
}

Clock& Clock::Instance() {
    // Built on the first call; function-local static initialization is thread-safe.
    static SystemClock system;
    // Acquire pairs with the release in SetInstance, so the installed clock is seen fully built.
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c != nullptr ? *c : system;
}

void Clock::SetInstance(Clock* clock) {
    // Passing null restores the system clock.
    g_clock.store(clock, std::memory_order_release);
}

Clock::TimePoint SystemClock::Now() const {
    return std::chrono::system_clock::now();
}

// The tick comes from steady_clock, so it never jumps when the wall clock is changed.
std::int64_t SystemClock::TickMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SystemClock::SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

FakeClock::FakeClock(TimePoint start) : m_now(start) {}

Clock::TimePoint FakeClock::Now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

std::int64_t FakeClock::TickMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tick;
}

// Returns at once; a positive sleep moves the time and the tick forward and adds to the sleep
// total.
void FakeClock::SleepMs(int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ms <= 0) return;
    m_now += std::chrono::milliseconds(ms);
    m_tick += ms;
    m_slept += ms;
}

// Moves the time and the tick like a sleep, but leaves TotalSleptMs unchanged.
void FakeClock::Advance(std::chrono::milliseconds delta) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now += delta;
    m_tick += delta.count();
}

void FakeClock::Set(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Moves only the wall time; the tick keeps its value.
    m_now = now;
}

std::int64_t FakeClock::TotalSleptMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slept;
}

LocalTime ToLocalTime(Clock::TimePoint t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // Converts using the process's TZ setting.
    localtime_r(&secs, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

Clock::TimePoint FromLocalTime(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // -1 lets mktime decide whether daylight saving applies; mktime also normalizes out-of-range
    // fields.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace podrix
