// Checking and creating folders (the application and data folders).
#pragma once

#include <string>

namespace podrix::platform {

// True when `path` names an existing folder (a symbolic link to one counts). A trailing "/" is
// allowed.
bool FolderExists(const std::string& path);

// Creates the folder `path`, and any missing parent, private to the user (mode 0700, as the
// per-user application-data folder is). True when the folder exists afterwards, so two programs
// creating it at the same moment both succeed; false (with a log line) when it cannot be made,
// for example because a file already has that name.
bool MakeFolder(const std::string& path);

}  // namespace podrix::platform
