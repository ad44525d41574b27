#include "store/data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/clock.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "platform/paths.h"

namespace podrix {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Calls `shouldDelete` for every entry of the folder that is not a sub-folder and unlinks the
// chosen ones; stops at the first failure.
bool DeleteFiles(const std::string& dataDir, const char* what,
                 const std::function<bool(int dirFd, const char* name)>& shouldDelete) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(dataDir.c_str()));
    if (!dir) {
        LogMajor("Cannot list the data folder '%s' to %s: %s", dataDir.c_str(), what,
                 std::strerror(errno));
        return false;
    }
    int dirFd = ::dirfd(dir.get());
    while (dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (S_ISDIR(st.st_mode)) continue;
        if (!shouldDelete(dirFd, e->d_name)) continue;
        if (::unlinkat(dirFd, e->d_name, 0) != 0) {
            LogMajor("Cannot delete '%s%s' while trying to %s: %s; clearing stops here",
                     dataDir.c_str(), e->d_name, what, std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The file's creation time: its birth time where the file system records one (statx), else its
// last modification time, the closest stand-in Linux offers.
std::optional<std::int64_t> CreationTime(int dirFd, const char* name) {
    struct statx stx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0) {
        return std::nullopt;
    }
    if ((stx.stx_mask & STATX_BTIME) != 0) return stx.stx_btime.tv_sec;
    return stx.stx_mtime.tv_sec;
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
    return DeleteFiles(dataDir, "clear the data folder", [](int, const char* name) {
        return std::strstr(name + 1, "BindInfo") == nullptr;  // name is never empty
    });
}

bool RemoveFilesBeforeToday(const std::string& dataDir) {
    LocalTime midnight = ToLocalTime(Clock::Instance().Now());
    midnight.hour = midnight.minute = midnight.second = 0;
    std::int64_t limit =
        std::chrono::duration_cast<std::chrono::seconds>(FromLocalTime(midnight).time_since_epoch())
            .count();
    return DeleteFiles(dataDir, "remove files older than today", [&](int dirFd, const char* name) {
        std::optional<std::int64_t> created = CreationTime(dirFd, name);
        return created && *created < limit;
    });
}

}  // namespace podrix
