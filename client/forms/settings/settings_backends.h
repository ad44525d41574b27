// The real pedometer and server behind the settings forms: the device library kivlink (one
// CHosuOperation per call) and the control object's messaging object.
#pragma once

#include <memory>

#include "client/control/podrix_control.h"
#include "client/forms/settings/settings_services.h"

namespace podrix {

std::unique_ptr<ISettingsDevice> MakeDeviceLibrarySettings();
// Calls fail (-1 or false) while the control object has no messaging object (test servers).
std::unique_ptr<ISettingsServer> MakeMessageSettingsServer(CPodrixControl& control);

}  // namespace podrix
