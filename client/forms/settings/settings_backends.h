// The real pedometer and server behind the settings forms: the device library kivlink (one
// CHosuOperation per call) and the control object's messaging object.
#pragma once

#include <functional>
#include <memory>

#include "client/control/podrix_control.h"
#include "client/forms/settings/settings_services.h"

namespace podrix {

std::unique_ptr<ISettingsDevice> MakeDeviceLibrarySettings();
// Calls fail (-1 or false) while the control object has no messaging object (test servers).
std::unique_ptr<ISettingsServer> MakeMessageSettingsServer(CPodrixControl& control);

// Runs `call` away from the caller's thread and returns its result; the window's runner keeps
// the window drawn meanwhile.
using RunAside = std::function<int(std::function<int()> call)>;
// `server` with its three network calls (OnSynchronized, SetAddtionRule, setTimeZone) run through
// `runAside`: with the service unreachable each may take its whole time-out, and the form's
// window must not freeze for it. The other calls only read what the messaging object holds.
std::unique_ptr<ISettingsServer> WithNetworkCallsAside(std::unique_ptr<ISettingsServer> server,
                                                       RunAside runAside);

}  // namespace podrix
