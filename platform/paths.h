// Where the programs keep their files. On Linux the roaming application-data folder is
// $XDG_DATA_HOME (default ~/.local/share), and the per-user runtime folder holds the locks,
// the program-to-program sockets and the virtual devices.
#pragma once

#include <string>

namespace podrix::platform {

// "<data home>/Podrix", without a trailing "/". Empty when no home folder can be found.
std::string AppDataDir();
// "<AppDataDir>/data/", with the trailing "/" so that file names can be appended directly.
std::string DataDir();
// "$XDG_RUNTIME_DIR/podrix" (else "/tmp/podrix-<uid>"), created with mode 0700 if missing.
// Empty when it cannot be created or is not owned by this user with mode 0700.
std::string RuntimeDir();

}  // namespace podrix::platform
