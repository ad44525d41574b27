// The real server, pedometer and desktop behind the control object's services.
#pragma once

#include <memory>

#include "store/control/control_services.h"

class CPodrixMessage;

namespace podrix {

std::unique_ptr<CPodrixMessage> MakeMessagingObject();
std::unique_ptr<IControlServer> MakeRealControlServer(CPodrixMessage& message);
std::unique_ptr<IPedometerAccess> MakeRealPedometerAccess();
std::unique_ptr<IDesktop> MakeRealDesktop();

}  // namespace podrix
