// A scripted pedometer for the reading tests: it answers from a shared state, records every
// call, and fails the calls a test names. GetDataNew follows the device library's contract
// (records numbered after the last number, -1 or a number beyond the newest for all, oldest
// first; the record numbered the last number as the anchor when it is held; the last number and
// last time of the newest record returned, the anchor counting).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reader/pedometer.h"

namespace podrix::reader::testing {

// State shared by the test and by every FakePedometer built from it, so the reading thread and the
// test's checks see the same data. `calls` and `written` are appended under `mutex`, and `Count`
// reads `calls` under it.
struct FakePedometerState {
    std::string typeText = "KIV-0bd402-QS541";
    std::string serial = "0412345678";      // GetMachineData_New
    // GetMachineData reports this form of the serial and GetMachineData_New reports `serial`, so a
    // test can tell which call supplied the serial.
    std::string olderSerial = "412345678";  // GetMachineData
    CommHosuInitInfo init{};
    // Keep `days` and `hours` in ascending number order. GetDataNew takes the last element as the
    // newest and returns records in stored order.
    std::vector<CommhosuInfo> days;
    std::vector<CommhosuInfo> hours;
    int d1 = 0;
    // Only GetMachineData checks the port; GetMachineData_New ignores it.
    int port = 5;  // calls on any other port fail, as with no pedometer there

    // Return false to make the call fail; `n` counts the calls of that name from 1.
    std::function<bool(const std::string& call, int n)> fail;

    std::mutex mutex;
    // GetDataNew is recorded with its kind and the lastNumber it was given, before that number is
    // rewritten.
    std::vector<std::string> calls;         // "GetDataNew(1,-1)" for days after -1, ...
    std::vector<CommHosuInitInfo> written;  // SetInitData records that succeeded

    // Counts the recorded calls that begin with `prefix`. For example, "GetDataNew(1" counts only
    // day reads, while "GetDataNew" counts reads of both kinds.
    int Count(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

inline CommhosuInfo Day(const char* date, int number, int steps) {
    CommhosuInfo r;
    PresetCommhosuInfo(r);
    std::snprintf(r.m_date, sizeof r.m_date, "%s", date);
    std::snprintf(r.m_time, sizeof r.m_time, "00:00:00");
    r.m_int9DayNumber = number;
    r.m_int10StepNumber = steps;
    // Distance is 70% of the steps and walk time is steps/100. For example, 8003 steps give 5602
    // and 80.
    r.m_int11WalkDistance = steps * 7 / 10;
    r.m_int12WalkTime = steps / 100;
    r.m_calorieConsumed = 12.5f;
    r.m_fatConsumed = 1.25f;
    r.m_exerciseAmount = 0.5f;
    return r;
}

inline CommhosuInfo Hour(const char* date, int hour, int number, int steps) {
    CommhosuInfo r;
    PresetCommhosuInfo(r);
    std::snprintf(r.m_date, sizeof r.m_date, "%s", date);
    // An hour of 7 gives "07:00:00". The second value is half the steps, so 501 steps give 250.
    std::snprintf(r.m_time, sizeof r.m_time, "%02d:00:00", hour);
    r.m_int5HourNumber = number;
    r.m_int7HourValue1 = steps;
    r.m_int8HourValue2 = steps / 2;
    r.m_int3HourValue3 = 10;
    r.m_int4HourValue4 = 20;
    return r;
}

class FakePedometer : public ReaderPedometer {
public:
    explicit FakePedometer(std::shared_ptr<FakePedometerState> state) : m_state(std::move(state)) {}

    bool GetMachineData(int, int, const char*, int port, MachineInfo& info) override {
        // `Call` runs before the port check. A call on the wrong port is still recorded and still
        // takes a number for `fail`.
        if (!Call("GetMachineData") || port != m_state->port) return false;
        std::snprintf(info.m_typeText, sizeof info.m_typeText, "%s", m_state->typeText.c_str());
        std::snprintf(info.m_serial, sizeof info.m_serial, "%s", m_state->olderSerial.c_str());
        return true;
    }
    bool GetMachineData_New(int, int, const char*, int, MachineInfo& info) override {
        if (!Call("GetMachineData_New")) return false;
        std::snprintf(info.m_typeText, sizeof info.m_typeText, "%s", m_state->typeText.c_str());
        std::snprintf(info.m_serial, sizeof info.m_serial, "%s", m_state->serial.c_str());
        return true;
    }
    bool GetInitData(int, int, CommHosuInitInfo& info) override {
        if (!Call("GetInitData")) return false;
        info = m_state->init;
        return true;
    }
    bool SetInitData(int, int, CommHosuInitInfo info) override {
        if (!Call("SetInitData")) return false;
        // Only weight, stride and goal reach `init`; its date and time stay as they were. The
        // whole record passed in is kept in `written`.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->written.push_back(info);
        m_state->init.m_weight = info.m_weight;
        m_state->init.m_stride = info.m_stride;
        m_state->init.m_goal = info.m_goal;
        return true;
    }
    bool GetWarrantyDate(int, int, char* buffer) override {
        if (!Call("GetWarrantyDate")) return false;
        // The fixed date is written assuming the caller's buffer holds at least 64 bytes.
        std::snprintf(buffer, 64, "2015/07/18");
        return true;
    }
    bool GetNorvelD1(int, int, int& d1) override {
        if (!Call("GetNorvelD1")) return false;
        d1 = m_state->d1;
        return true;
    }
    bool SetNorvelD1(int, int, int d1) override {
        if (!Call("SetNorvelD1")) return false;
        m_state->d1 = d1;
        return true;
    }
    bool GetDataNew(const char*, int, CommhosuInfo* records, int& count, int kind, int& lastNumber,
                    char* lastTime, const char*, const char*, const char*, CommhosuInfo& anchor,
                    bool& anchorFound) override {
        // Cleared before anything else, so a failed call always reports no anchor.
        anchorFound = false;
        if (!Call("GetDataNew(" + std::to_string(kind) + "," + std::to_string(lastNumber) + ")")) {
            return false;
        }
        const std::vector<CommhosuInfo>& all = kind == 1 ? m_state->days : m_state->hours;
        auto number = [kind](const CommhosuInfo& r) {
            return kind == 1 ? r.m_int9DayNumber : r.m_int5HourNumber;
        };
        // With the fixture's days numbered 1 to 5, `newest` is 5. An empty list gives -1.
        int newest = all.empty() ? -1 : number(all.back());
        // A number beyond the newest means "all". For example, lastNumber 9 with newest 5 gives
        // `after` -1, and all five records are returned. Numbers 3 and 5 return records 4–5 and
        // none.
        int after = lastNumber > newest ? -1 : lastNumber;
        count = 0;
        for (const CommhosuInfo& r : all) {
            // `records` must have room for every stored record of the kind, because nothing here
            // limits `count`.
            if (number(r) > after) records[count++] = r;
            // The anchor is searched only for a real number (0 or more). Asking after -1 never
            // yields an anchor.
            if (lastNumber >= 0 && number(r) == lastNumber) {
                anchor = r;
                anchorFound = true;
            }
        }
        // Falls back to the anchor when nothing newer exists. With lastNumber 5 and newest 5, no
        // records are returned, but lastNumber stays 5 and lastTime takes the anchor's date. With
        // no anchor either, both outputs keep their incoming values.
        const CommhosuInfo* last = count > 0     ? &records[count - 1]
                                   : anchorFound ? &anchor
                                                 : nullptr;
        if (last != nullptr) {
            lastNumber = number(*last);
            // Only the record's date field is copied, truncated to 31 characters to fit the
            // assumed 32-byte buffer.
            std::snprintf(lastTime, 32, "%.31s", last->m_date);
        }
        return true;
    }

private:
    // `n` counts the earlier calls with the same name up to "(" plus this one. So
    // "GetDataNew(1,-1)" followed by "GetDataNew(2,5)" gives the second call n = 2. Without a
    // `fail` function, every call succeeds.
    bool Call(const std::string& name) {
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->calls.push_back(name);
            std::string base = name.substr(0, name.find('('));
            for (const auto& c : m_state->calls) n += c.substr(0, c.find('(')) == base ? 1 : 0;
        }
        return !m_state->fail || m_state->fail(name, n);
    }

    std::shared_ptr<FakePedometerState> m_state;
};

}  // namespace podrix::reader::testing
