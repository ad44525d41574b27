// The reading rules take their texts from the pedometer and the server: dates, times and the
// last-time buffer of any length and content must never be read out of bounds.
#include "reader/reading_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace podrix::reader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Pieces separated by "|": last time, init date-time, device date, device time, today,
    // then record dates (each also a time text).
    std::vector<std::string> pieces;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at <= input.size();) {
        std::size_t bar = input.find('|', at);
        if (bar == std::string_view::npos) bar = input.size();
        pieces.emplace_back(input.substr(at, bar - at));
        at = bar + 1;
    }
    while (pieces.size() < 5) pieces.emplace_back();
    std::vector<CommhosuInfo> records;
    for (std::size_t i = 5; i < pieces.size() && records.size() < 40; ++i) {
        CommhosuInfo r;
        PresetCommhosuInfo(r);
        std::memcpy(r.m_date, pieces[i].data(), std::min(pieces[i].size(), sizeof r.m_date));
        std::memcpy(r.m_time, pieces[i].data(), std::min(pieces[i].size(), sizeof r.m_time));
        r.m_int9DayNumber = static_cast<int>(i);
        records.push_back(r);
    }
    const int count = static_cast<int>(records.size());
    // Each record in turn as the anchor the device returned, and none.
    CheckDataTime(pieces[0], pieces[1], kDayKind, nullptr);
    for (const CommhosuInfo& anchor : records) {
        CheckDataTime(pieces[0], pieces[1], kDayKind, &anchor);
        CheckDataTime(pieces[0], pieces[1], kHourKind, &anchor);
    }
    if (auto day = PedometerInitDay(pieces[2], pieces[3])) {
        LastDayNumber(records.data(), count, *day);
    }
    if (pieces[4].size() >= 8) LastTimeAfterHours(pieces[0], pieces[4]);
    return 0;
}
