// Ids of processes and users as the platform layer hands them out: plain numbers wide enough
// for any system's ids, so that no system type reaches the code above.
#pragma once

#include <cstdint>

namespace podrix::platform {

using Pid = std::int64_t;
using UserId = std::int64_t;

// The id of this process and of the user it runs as.
Pid OwnPid();
UserId OwnUserId();

}  // namespace podrix::platform
