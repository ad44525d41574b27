// The real pedometer (the device library) and desktop (browser) behind the control object.
#pragma once

#include <memory>

#include "client/control/control_services.h"

namespace podrix {

std::unique_ptr<IPedometerAccess> MakeRealPedometerAccess();
std::unique_ptr<IDesktop> MakeRealDesktop();

}  // namespace podrix
