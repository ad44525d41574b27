// The data folder as a whole: finding it and clearing it.
//
// Both programs clear it with the same rule (bind-info files survive from one reading to the
// next); the main program also removes every file created before today's local midnight.
// Only plain entries directly in the folder are touched, never sub-folders or their contents.
#pragma once

#include <optional>
#include <string>

namespace podrix {

// The data folder (with the trailing "/") from the platform; logs "DataFile Path [%s]", or
// "Can't Open Application Data文件夹" and nullopt when the user's data folder is unknown.
std::optional<std::string> CurrentDataDir();

// Deletes every file of `dataDir` whose name does not contain "BindInfo" after its first
// character. The first file that cannot be deleted ends the clearing: false (logged).
bool ClearDataFolder(const std::string& dataDir);

// Deletes every file of `dataDir`, bind-info files included, created before today's local
// midnight (today after podrix::Clock). The first file that cannot be deleted ends the
// clearing: false (logged).
bool RemoveFilesBeforeToday(const std::string& dataDir);

}  // namespace podrix
