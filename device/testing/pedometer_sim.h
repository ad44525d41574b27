// A virtual pedometer on a pseudo-terminal: registered in the virtual-device folder so that
// the platform layer reports it like a plugged USB serial port, serving the kivlink protocol
// on its own thread until it is stopped (stopping it is pulling it out). The line speed is
// emulated in both directions unless the throttle is off. Used in-process by tests and by the
// pedometer-sim program.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/port_search.h"
#include "device/testing/pedometer_engine.h"
#include "device/testing/pedometer_state.h"
#include "platform/serial_ports.h"

namespace podrix::sim {

struct SimOptions {
    PedometerConfig device;
    int portNumber = 0;                     // 0: the lowest free number
    std::string description = kBridgeName;  // friendly name is "<description> (COMn)"
    int baud = 115200;
    bool throttle = true;
    Faults faults;
    // When this file exists the pedometer is loaded from it (the device fields above are then
    // not used); SaveState writes it back.
    std::string stateFile;
    std::int64_t advanceSeconds = 0;  // moves the clock on at the start, records and all
};

class PedometerSim {
public:
    explicit PedometerSim(SimOptions options);
    ~PedometerSim();  // Stop()
    PedometerSim(const PedometerSim&) = delete;
    PedometerSim& operator=(const PedometerSim&) = delete;

    // Opens the pseudo-terminal, registers it and starts serving. False with the reason.
    bool Start(std::string* error);
    // Pulls the pedometer out: unregisters, closes the terminal, ends the thread. Idempotent.
    void Stop();

    const std::string& PortText() const { return m_portText; }
    int PortNumber() const { return m_portNumber; }
    const std::string& DevicePath() const { return m_devicePath; }
    // True once the device is out (stopped, or pulled out by the unplug fault).
    bool Unplugged() const { return m_unplugged.load(); }

    // Writes the device to SimOptions::stateFile (whole or not at all); true without one.
    bool SaveState(std::string* error);

    void SetFaults(const Faults& faults);
    std::uint64_t BytesSent();

    // Runs f on the device state under the device's lock.
    template <typename F>
    auto WithState(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(*m_state);
    }

private:
    void Serve();
    void Unplug();
    bool WaitUntil(std::int64_t deadlineNs);  // false when stopping
    bool SendPaced(const std::vector<std::uint8_t>& bytes);

    SimOptions m_options;
    std::mutex m_mutex;  // guards m_state and m_engine
    std::unique_ptr<PedometerState> m_state;
    std::unique_ptr<PedometerEngine> m_engine;
    std::unique_ptr<platform::VirtualPortRegistration> m_registration;
    std::string m_portText;
    int m_portNumber = -1;
    std::string m_devicePath;
    int m_master = -1;
    int m_slave = -1;  // kept open so the terminal survives the host closing its side
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_unplugged{false};
    std::int64_t m_txFreeNs = 0;  // when the emulated line is free to send again
    std::int64_t m_rxFreeNs = 0;
};

}  // namespace podrix::sim
