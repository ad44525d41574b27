/*
 * Finds the data folder through the platform layer and deletes files from it under two rules that
 * share DeleteFiles. One rule keeps files whose name holds "BindInfo" after the first character.
 * The other removes whatever was created before local midnight. DeleteFiles lists only plain file
 * names and stops at the first removal that fails.
 */
#include "store/data_folder.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/clock.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace podrix {
namespace {

// Calls `shouldDelete` for every entry of the folder that is not a sub-folder and removes the
// chosen ones; stops at the first failure.
bool DeleteFiles(const std::string& dataDir, const char* what,
                 const std::function<bool(const platform::Folder& folder, const std::string& name)>&
                     shouldDelete) {
    platform::FileError error;
    std::unique_ptr<platform::Folder> folder = platform::Folder::Open(dataDir, &error);
    if (!folder) {
        LogMajor("Cannot list the data folder '%s' to %s: %s", dataDir.c_str(), what,
                 error.reason.c_str());
        return false;
    }
    // Removals already done in this loop are not undone when a later one fails, so the folder may
    // be left partly cleared.
    for (const std::string& name : folder->FileNames()) {
        if (!shouldDelete(*folder, name)) continue;
        if (!folder->RemoveFile(name, &error)) {
            LogMajor("Cannot delete '%s%s' while trying to %s: %s; clearing stops here",
                     dataDir.c_str(), name.c_str(), what, error.reason.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> CurrentDataDir() {
    std::string dir = platform::DataDir();
    if (dir.empty()) {
        LogCp(TRVX::Major, "Can't Open Application Data文件夹");
        return std::nullopt;
    }
    LogInfo("DataFile Path [%s]", dir.c_str());
    return dir;
}

bool ClearDataFolder(const std::string& dataDir) {
    return DeleteFiles(
        dataDir, "clear the data folder", [](const platform::Folder&, const std::string& name) {
            // A name that starts with "BindInfo" is still deleted, because the search begins at
            // the second character.
            return name.find("BindInfo", 1) == std::string::npos;  // name is never empty
        });
}

bool RemoveFilesBeforeToday(const std::string& dataDir) {
    LocalTime midnight = ToLocalTime(Clock::Instance().Now());
    // Truncating the local time to 00:00:00 and converting back gives today's midnight as whole
    // seconds since the epoch. That number is compared directly with each file's CreationTime
    // value.
    midnight.hour = midnight.minute = midnight.second = 0;
    std::int64_t limit =
        std::chrono::duration_cast<std::chrono::seconds>(FromLocalTime(midnight).time_since_epoch())
            .count();
    return DeleteFiles(dataDir, "remove files older than today",
                       [&](const platform::Folder& folder, const std::string& name) {
                           std::optional<std::int64_t> created = folder.CreationTime(name);
                           // A file whose creation time cannot be read is kept. One created at
                           // 23:59 yesterday is below the limit and removed; one created at 00:00
                           // today is not.
                           return created && *created < limit;
                       });
}

}  // namespace podrix
