#include "foundation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace podrix {
namespace {

struct ModeFlags {
    int flags = 0;
    bool truncate = false;
    bool valid = false;
};

ModeFlags ParseMode(const char* mode) {
    ModeFlags m;
    if (mode == nullptr) return m;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            m.flags = plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
            m.truncate = true;
            break;
        case 'a':
            m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            return m;
    }
    m.valid = true;
    return m;
}

std::FILE* Refuse(FileRefusal* why, FileRefusal kind, int error) {
    if (why != nullptr) *why = kind;
    errno = error;
    return nullptr;
}

// What is at `path` when it is there and is not a regular file (so that a failed open can be
// told apart from a refusal).
bool IsThereButNotRegular(const std::string& path, FileLinks links) {
    struct stat st {};
    int rc = links == FileLinks::kRefuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    return rc == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, const char* mode, FileLinks links,
                           FileRefusal* why) {
    if (why != nullptr) *why = FileRefusal::kNone;
    ModeFlags m = ParseMode(mode);
    if (!m.valid) return Refuse(why, FileRefusal::kCannotOpen, EINVAL);
    // Not opened at all when it is plainly something else: opening a device can have effects.
    if (IsThereButNotRegular(path, links)) return Refuse(why, FileRefusal::kNotRegular, EINVAL);

    // O_NONBLOCK: a FIFO swapped in after the check above still cannot hang the open.
    int flags = m.flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == FileLinks::kRefuse) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        int error = errno;
        // ELOOP is a link refused by O_NOFOLLOW, ENXIO a FIFO without a reader.
        bool notRegular = error == ELOOP || error == ENXIO || IsThereButNotRegular(path, links);
        return Refuse(why, notRegular ? FileRefusal::kNotRegular : FileRefusal::kCannotOpen, error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refuse(why, FileRefusal::kNotRegular, EINVAL);
    }
    if ((m.truncate && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return Refuse(why, FileRefusal::kCannotOpen, error);
    }
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        int error = errno;
        ::close(fd);
        return Refuse(why, FileRefusal::kCannotOpen, error);
    }
    return f;
}

void MakeOwnerWritable(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        if (::fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | S_IWUSR,
                       AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing to do here: the open for writing that follows fails and says why.
        }
    }
}

}  // namespace podrix
