// An in-memory serial line to a virtual pedometer, on its own virtual time: writes reach the
// device at once, answers become readable after the delays the faults ask for, and a read
// that would wait simply moves the time on. Lets tests run every fault case of CHosuOperation
// without a terminal and without waiting. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "device/serial_link.h"
#include "device/testing/pedometer_engine.h"
#include "device/testing/pedometer_state.h"

namespace podrix::sim {

class SimWire {
public:
    explicit SimWire(const PedometerConfig& config);

    // A link for one call, as the port opener of CHosuOperation would return it; null once the
    // device was pulled out. The wire must outlive the link.
    std::unique_ptr<kivlink::SerialLink> Open();

    PedometerState& State() { return *m_state; }
    PedometerEngine& Engine() { return *m_engine; }
    void SetFaults(const Faults& faults) { m_engine->SetFaults(faults); }
    // A device that never answers (answers are thrown away).
    void SetSilent(bool silent) { m_silent = silent; }
    // Raw bytes that reach the host next, as if the device sent them.
    void InjectBytes(const std::vector<std::uint8_t>& bytes);
    // Plugs the device back in after the unplug fault.
    void Replug();

    std::int64_t NowMs() const { return m_now; }
    // Lets virtual time pass with nobody reading (a late answer arrives meanwhile).
    void Idle(int ms) { m_now += ms; }
    bool Unplugged() const { return m_unplugged; }

private:
    friend class SimWireLink;
    struct Pending {
        std::int64_t at;
        std::uint8_t byte;
    };
    void Write(const std::uint8_t* data, std::size_t size);

    std::unique_ptr<PedometerState> m_state;
    std::unique_ptr<PedometerEngine> m_engine;
    std::deque<Pending> m_toHost;
    std::int64_t m_now = 0;
    std::int64_t m_goneAt = -1;  // virtual time the device is pulled out
    bool m_unplugged = false;
    bool m_silent = false;
};

}  // namespace podrix::sim
