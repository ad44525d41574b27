/*
 * Connects a host-side SerialLink to the virtual pedometer on a shared virtual clock. Bytes the
 * host writes go through SimWire::Write straight into the engine, which queues its answers as
 * Pending bytes stamped with the time they become readable. SimWireLink::Read hands out those
 * bytes or reports a timeout or unplug, moving m_now on instead of sleeping.
 */
#include "device/testing/sim_wire.h"

namespace podrix::sim {

class SimWireLink : public kivlink::SerialLink {
public:
    explicit SimWireLink(SimWire& wire) : m_wire(wire) {}

    bool Write(const std::uint8_t* data, std::size_t size, int) override {
        if (Gone()) return false;
        m_wire.Write(data, size);
        return true;
    }

    kivlink::ReadResult Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                             std::size_t& got) override {
        got = 0;
        // A byte due within the timeout is delivered by jumping time to its arrival. With now 100,
        // a 50 ms timeout and the first byte at 120, time becomes 120 and every byte due by 120 is
        // returned, up to capacity.
        const std::int64_t until = m_wire.m_now + timeoutMs;
        if (!m_wire.m_toHost.empty() && m_wire.m_toHost.front().at <= until) {
            const std::int64_t at = std::max(m_wire.m_now, m_wire.m_toHost.front().at);
            m_wire.m_now = at;
            while (got < capacity && !m_wire.m_toHost.empty() && m_wire.m_toHost.front().at <= at) {
                buffer[got++] = m_wire.m_toHost.front().byte;
                m_wire.m_toHost.pop_front();
            }
            return kivlink::ReadResult::kData;
        }
        // Bytes queued before the unplug are still read first, because Gone needs an empty queue.
        // The unplug counts here only if it falls inside this wait.
        if (Gone() || (m_wire.m_goneAt >= 0 && m_wire.m_goneAt <= until)) {
            m_wire.m_now = std::max(m_wire.m_now, m_wire.m_goneAt);
            m_wire.m_unplugged = true;
            return kivlink::ReadResult::kGone;
        }
        m_wire.m_now = until;
        return kivlink::ReadResult::kTimeout;
    }

    // Drops only bytes that have already arrived; answers still in flight stay queued.
    void DiscardInput() override {
        while (!m_wire.m_toHost.empty() && m_wire.m_toHost.front().at <= m_wire.m_now)
            m_wire.m_toHost.pop_front();
    }

    std::int64_t NowMs() const override { return m_wire.m_now; }

private:
    bool Gone() const { return m_wire.m_unplugged && m_wire.m_toHost.empty(); }
    SimWire& m_wire;
};

SimWire::SimWire(const PedometerConfig& config)
    : m_state(std::make_unique<PedometerState>(config)),
      m_engine(std::make_unique<PedometerEngine>(*m_state, config.seed)) {}

std::unique_ptr<kivlink::SerialLink> SimWire::Open() {
    if (m_unplugged) return nullptr;
    return std::make_unique<SimWireLink>(*this);
}

void SimWire::Replug() {
    m_unplugged = false;
    m_goneAt = -1;
    m_engine->Replug();
}

void SimWire::InjectBytes(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) m_toHost.push_back({m_now, b});
}

void SimWire::Write(const std::uint8_t* data, std::size_t size) {
    EngineOutput out;
    m_engine->Receive(data, size, out);
    // The engine still sees every request while silent, so its state changes happen; only the
    // answers are dropped.
    if (m_silent) return;
    // One line: an answer queues behind whatever the device is still sending.
    std::int64_t at = m_toHost.empty() ? m_now : std::max(m_now, m_toHost.back().at);
    for (const OutChunk& chunk : out.chunks) {
        at += chunk.delayMs;
        for (std::uint8_t b : chunk.bytes) m_toHost.push_back({at, b});
    }
    // The device goes away at the arrival time of its last answer chunk.
    if (out.unplug) m_goneAt = at;
}

}  // namespace podrix::sim
