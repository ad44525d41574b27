// Records of the device library kivlink, laid out byte for byte as its callers have always
// passed them (fixed-size texts, 32-bit ints and floats), so code written against the
// maker's library keeps its field offsets.
#pragma once

#include <cstddef>

// The pedometer's clock and personal settings. Empty date or time texts leave that half of the
// clock unchanged when written.
struct CommHosuInitInfo {
    char m_date[64];  // "YYYY/MM/DD"
    char m_time[64];  // "hh:mm:ss"
    int m_weight;     // kg
    int m_stride;     // cm
    int m_goal;       // steps per day
};

// Three texts: the type text (hardware and model name), the firmware version, the serial.
struct MachineInfo {
    char m_typeText[64];
    char m_version[64];
    char m_serial[64];  // GetMachineData gives the older form (no leading "0")
};

// One day or hour record. The ints are known by their 1-based position (int 1 .. int 12),
// which the member names keep; PresetCommhosuInfo gives the values callers start from.
struct CommhosuInfo {
    char m_date[64];  // "YYYYMMDD"
    char m_time[64];  // "hh:mm:ss"
    int m_int1;
    int m_int2;
    int m_int3HourValue3;
    int m_int4HourValue4;
    int m_int5HourNumber;  // hourpacket
    int m_int6;
    int m_int7HourValue1;
    int m_int8HourValue2;
    int m_int9DayNumber;  // daypacket
    int m_int10StepNumber;
    int m_int11WalkDistance;
    int m_int12WalkTime;
    float m_calorieConsumed;
    float m_fatConsumed;
    float m_exerciseAmount;
    int m_extra[4];
};

// Morning and evening step targets of the newer models. Hours are decimal texts; the "last"
// hour is the end of the span minus one.
struct DAY3NIGHT4 {
    char m_morningStart[64];
    char m_morningLast[64];
    int m_morningTarget;
    char m_eveningStart[64];
    char m_eveningLast[64];
    int m_eveningTarget;
};

static_assert(sizeof(CommHosuInitInfo) == 140, "CommHosuInitInfo layout");
static_assert(sizeof(MachineInfo) == 192, "MachineInfo layout");
static_assert(sizeof(CommhosuInfo) == 204, "CommhosuInfo layout");
static_assert(sizeof(DAY3NIGHT4) == 264, "DAY3NIGHT4 layout");
static_assert(offsetof(DAY3NIGHT4, m_eveningStart) == 132, "DAY3NIGHT4 layout");
static_assert(offsetof(DAY3NIGHT4, m_eveningTarget) == 260, "DAY3NIGHT4 layout");
static_assert(offsetof(CommhosuInfo, m_calorieConsumed) == 176, "CommhosuInfo layout");

// Ints 1, 5 and 9 to -1, everything else to zero: the state callers hand to GetDataNew.
inline void PresetCommhosuInfo(CommhosuInfo& r) {
    r = CommhosuInfo{};
    r.m_int1 = -1;
    r.m_int5HourNumber = -1;
    r.m_int9DayNumber = -1;
}
