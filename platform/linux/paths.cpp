#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

std::string RuntimeDir() {
    std::string base = Env("XDG_RUNTIME_DIR");
    std::string dir = base.empty() ? "/tmp/podrix-" + std::to_string(::getuid()) : base + "/podrix";
    ::mkdir(dir.c_str(), 0700);
    // Sockets and locks live here: refuse a folder someone else owns or can enter.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        return {};
    }
    return dir;
}

}  // namespace podrix::platform
