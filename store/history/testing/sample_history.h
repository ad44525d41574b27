// A plausible history for tests, benchmarks and screenshots: `days` days ending on `lastDay`,
// 24 hours each (a walk in the morning and one in the evening), the same numbers every time.
// Header-only.
#pragma once

#include <cstdint>
#include <string>

#include "store/history/history_export.h"
#include "store/history/history_store.h"

namespace podrix::testing {

// `notUploaded`: the last days (and their hours) that have not reached the service.
inline HistoryReading SampleReading(const std::string& serial, const std::string& account,
                                    int typeCode, int goal, const std::string& lastDay, int days,
                                    int notUploaded = 0) {
    HistoryReading r;
    r.m_Device = {serial, account, typeCode, goal, lastDay + "203000"};
    std::uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(range));
    };
    std::string day = ShiftDay(lastDay, -(days - 1));
    for (int i = 0; i < days; ++i, day = ShiftDay(day, 1)) {
        const bool uploaded = i < days - notUploaded;
        const bool weekend = DayOfWeek(day) >= 5;
        int total = 0;
        for (int h = 0; h < 24; ++h) {
            int steps = 0;
            if (h >= 7 && h <= 21) steps = 150 + next(400);
            if (h == 7 || h == 8) steps += weekend ? 300 : 1600 + next(900);
            if (h == 12) steps += 500 + next(600);
            if (h >= 18 && h <= 20) steps += next(2) == 0 ? 1400 + next(1200) : 200;
            HistoryHour hour;
            hour.m_HourKey = day + (h < 10 ? "0" : "") + std::to_string(h);
            hour.m_HourValue1 = steps;
            hour.m_HourValue2 = steps * 2 / 5;
            hour.m_HourValue3 = steps / 110;
            hour.m_HourValue4 = steps / 25;
            hour.m_HourPacket = i * 24 + h + 1;
            hour.m_Uploaded = uploaded;
            r.m_Hours.push_back(hour);
            total += steps;
        }
        HistoryDay d;
        d.m_Date = day;
        d.m_StepNumber = total;
        d.m_WalkDistance = total * 7 / 10;
        d.m_WalkTime = total / 110;
        d.m_CalorieConsumed = total / 25.0;
        d.m_FatConsumed = total / 700.0;
        d.m_ExerciseAmount = total / 2000.0;
        d.m_DayPacket = i + 1;
        d.m_Uploaded = uploaded;
        r.m_Days.push_back(d);
    }
    return r;
}

}  // namespace podrix::testing
