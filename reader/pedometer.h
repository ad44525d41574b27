// The device-library calls a reading makes, behind a small interface: the reading talks to
// CHosuOperation through it, and tests wrap it to make the pedometer fail at a chosen call.
// Arguments are those of CHosuOperation (device/hosu_operation.h), passed through unchanged.
//
// Thread safety: one thread per object, like CHosuOperation.
#pragma once

#include <functional>
#include <memory>

#include "device/hosu_operation.h"

namespace podrix::reader {

class ReaderPedometer {
public:
    virtual ~ReaderPedometer() = default;

    virtual bool GetMachineData(int user, int kind, const char* family, int port,
                                MachineInfo& info) = 0;
    virtual bool GetMachineData_New(int user, int kind, const char* family, int port,
                                    MachineInfo& info) = 0;
    virtual bool GetInitData(int user, int port, CommHosuInitInfo& info) = 0;
    virtual bool SetInitData(int user, int port, CommHosuInitInfo info) = 0;
    // REQUIRES: buffer holds 64 chars.
    virtual bool GetWarrantyDate(int user, int port, char* buffer) = 0;
    virtual bool GetNorvelD1(int user, int port, int& d1) = 0;
    virtual bool SetNorvelD1(int user, int port, int d1) = 0;
    // REQUIRES: records holds 35 (days) or 3000 (hours) entries; lastTime holds 32 chars.
    // `anchor` receives the record numbered lastNumber as the device holds it (anchorFound).
    virtual bool GetDataNew(const char* serial, int port, CommhosuInfo* records, int& count,
                            int kind, int& lastNumber, char* lastTime, const char* startTime,
                            const char* initDateTime, const char* modelName, CommhosuInfo& anchor,
                            bool& anchorFound) = 0;
};

// Makes the device object of a reading (and the separate one of the D1 step).
using PedometerFactory = std::function<std::unique_ptr<ReaderPedometer>()>;

// The real device library.
class KivlinkPedometer : public ReaderPedometer {
public:
    KivlinkPedometer() = default;
    explicit KivlinkPedometer(CHosuOperation::LinkOpener opener) : m_operation(std::move(opener)) {}

    bool GetMachineData(int user, int kind, const char* family, int port,
                        MachineInfo& info) override {
        return m_operation.GetMachineData(user, kind, family, port, info);
    }
    bool GetMachineData_New(int user, int kind, const char* family, int port,
                            MachineInfo& info) override {
        return m_operation.GetMachineData_New(user, kind, family, port, info);
    }
    bool GetInitData(int user, int port, CommHosuInitInfo& info) override {
        return m_operation.GetInitData(user, port, info);
    }
    bool SetInitData(int user, int port, CommHosuInitInfo info) override {
        return m_operation.SetInitData(user, port, info);
    }
    bool GetWarrantyDate(int user, int port, char* buffer) override {
        return m_operation.GetWarrantyDate(user, port, buffer);
    }
    bool GetNorvelD1(int user, int port, int& d1) override {
        return m_operation.GetNorvelD1(user, port, d1);
    }
    bool SetNorvelD1(int user, int port, int d1) override {
        return m_operation.SetNorvelD1(user, port, d1);
    }
    bool GetDataNew(const char* serial, int port, CommhosuInfo* records, int& count, int kind,
                    int& lastNumber, char* lastTime, const char* startTime,
                    const char* initDateTime, const char* modelName, CommhosuInfo& anchor,
                    bool& anchorFound) override {
        const int capacity = kind == CHosuOperation::kKindDays ? CHosuOperation::kMaxDayRecords
                                                               : CHosuOperation::kMaxHourRecords;
        return m_operation.GetDataNew(serial, port, records, capacity, count, kind, lastNumber,
                                      lastTime, startTime, initDateTime, modelName, anchor,
                                      anchorFound);
    }

    CHosuOperation& Operation() { return m_operation; }

private:
    CHosuOperation m_operation;
};

inline PedometerFactory KivlinkPedometerFactory() {
    return [] { return std::make_unique<KivlinkPedometer>(); };
}

}  // namespace podrix::reader
