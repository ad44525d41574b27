/*
 * Checks for folders and creates them with mode 0700, creating missing parents first and logging
 * the reason for each failure.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/logging.h"

namespace podrix::platform {

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
    if (path.empty()) {
        LogMajor("MakeFolder: empty path");
        return false;
    }
    // Parents first: a fresh account may not have ~/.local/share yet.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        // A failing parent ends the loop quietly, since the final mkdir reports the real error.
        // The search starts at index 1 so a leading slash never yields an empty parent.
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) break;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        int err = errno;
        LogMajor("MakeFolder [%s] failed: %s", path.c_str(), std::strerror(err));
        return false;
    }
    // mkdir also gives EEXIST when a plain file has the name, so this confirms that the name is a
    // folder.
    if (!FolderExists(path)) {
        LogMajor("MakeFolder [%s] failed: not a folder", path.c_str());
        return false;
    }
    return true;
}

}  // namespace podrix::platform
