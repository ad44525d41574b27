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
// The per-user runtime folder, created with mode 0700 if missing: "$XDG_RUNTIME_DIR/podrix";
// without that variable "/run/user/<uid>/podrix" when the system keeps that folder for this
// user, else "<cache home>/podrix-runtime" in the user's own home ($XDG_CACHE_HOME, default
// ~/.cache), a place no other user can create first. Empty when it cannot be created or is not
// a folder owned by this user with mode 0700; `problem` (when given) then says why.
std::string RuntimeDir(std::string* problem = nullptr);

}  // namespace podrix::platform
