// The real pedometer (the device library) and desktop (browser) behind the control object.
#pragma once

#include <memory>

#include "client/control/control_services.h"
#include "device/kivlink_records.h"

namespace podrix {

std::unique_ptr<IPedometerAccess> MakeRealPedometerAccess();
std::unique_ptr<IDesktop> MakeRealDesktop();
// Writes morning and evening targets to the pedometer on port number `port` (device library).
bool WritePedometerTargets(int port, const DAY3NIGHT4& targets);

}  // namespace podrix
