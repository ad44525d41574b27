// The real server, pedometer and desktop behind the control object's services.
#pragma once

#include <functional>
#include <memory>

#include "store/control/control_services.h"

class CPodrixMessage;

namespace podrix {

std::unique_ptr<CPodrixMessage> MakeMessagingObject();
// `message` gives the messaging object, creating it on first use.
std::unique_ptr<IControlServer> MakeRealControlServer(std::function<CPodrixMessage&()> message);
std::unique_ptr<IPedometerAccess> MakeRealPedometerAccess();
std::unique_ptr<IDesktop> MakeRealDesktop();

}  // namespace podrix
