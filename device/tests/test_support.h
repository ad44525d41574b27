// Shared set-up for the kivlink tests: a fixed local time in UTC, a fake clock and an
// in-memory pedometer behind CHosuOperation.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "device/hosu_operation.h"
#include "device/testing/sim_wire.h"
#include "foundation/clock.h"
#include "foundation/testing/temp_dir.h"

namespace podrix::testing {

class KivlinkTest : public ::testing::Test {
protected:
    KivlinkTest() {
        ::tzset();
        m_clock.Set(FromLocalTime(LocalTime{2026, 3, 18, 15, 30, 0, 0}));
    }
    ~KivlinkTest() override { ::tzset(); }

    sim::SimWire& Wire(const sim::PedometerConfig& config = {}) {
        m_wire = std::make_unique<sim::SimWire>(config);
        return *m_wire;
    }
    CHosuOperation::LinkOpener Opener() {
        return [this](int port) -> std::unique_ptr<kivlink::SerialLink> {
            if (port != kPort || !m_wire) return nullptr;
            return m_wire->Open();
        };
    }

    static constexpr int kPort = 7;
    ScopedEnv m_tz{"TZ", "UTC"};
    FakeClock m_clock;
    ScopedClock m_scoped{m_clock};
    std::unique_ptr<sim::SimWire> m_wire;
};

}  // namespace podrix::testing
