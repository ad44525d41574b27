#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace podrix::platform {
namespace {
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}
}  // namespace

std::string AppDataDir() {
    std::string base = Env("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = Env("HOME");
        if (home.empty()) return {};
        base = home + "/.local/share";
    }
    return base + "/Podrix";
}

std::string DataDir() {
    std::string app = AppDataDir();
    return app.empty() ? app : app + "/data/";
}

namespace {

// A folder of this user alone, created (mode 0700) if missing; empty with `problem` set when
// it is something else.
std::string PrivateFolder(const std::string& dir, std::string& problem) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot create '" + dir + "': " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        problem = "cannot examine '" + dir + "': " + std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        problem = "'" + dir + "' is not a folder";
    } else if (st.st_uid != ::getuid()) {
        problem = "'" + dir + "' belongs to user " + std::to_string(st.st_uid) + ", not to user " +
                  std::to_string(::getuid());
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        problem = "'" + dir + "' is open to other users (mode " + mode + ")";
    } else {
        return dir;
    }
    return {};
}

// The system's runtime folder of this user when it has one (systemd-logind keeps it even for
// a session whose environment lost XDG_RUNTIME_DIR).
bool SystemRuntimeFolderExists(const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

std::string RuntimeDir(std::string* problem) {
    std::string why;
    std::string dir;
    const std::string base = Env("XDG_RUNTIME_DIR");
    const std::string systemBase = "/run/user/" + std::to_string(::getuid());
    if (!base.empty()) {
        dir = PrivateFolder(base + "/podrix", why);
    } else if (SystemRuntimeFolderExists(systemBase)) {
        dir = PrivateFolder(systemBase + "/podrix", why);
    } else {
        // Inside the user's home: no other user can create it first, as anyone can in /tmp.
        std::string cache = Env("XDG_CACHE_HOME");
        if (cache.empty() && !Env("HOME").empty()) cache = Env("HOME") + "/.cache";
        if (cache.empty()) {
            why = "neither XDG_RUNTIME_DIR nor HOME is set";
        } else if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot create '" + cache + "': " + std::strerror(errno);
        } else {
            dir = PrivateFolder(cache + "/podrix-runtime", why);
        }
    }
    if (dir.empty() && problem != nullptr) *problem = "no usable runtime folder: " + why;
    return dir;
}

}  // namespace podrix::platform
