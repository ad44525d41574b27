// The server side of the control object over the messaging object (SOAP calls).
#pragma once

#include <functional>
#include <memory>

#include "client/control/control_services.h"

class CPodrixMessage;

namespace podrix {

std::unique_ptr<CPodrixMessage> MakeMessagingObject();
// `message` gives the messaging object, creating it on first use.
std::unique_ptr<IControlServer> MakeMessageControlServer(std::function<CPodrixMessage&()> message);

}  // namespace podrix
