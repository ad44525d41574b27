/*
 * Writes, creates, reads and lists files with POSIX calls, reporting failures as a step name plus
 * the system's error text. WriteFileAtomically writes a hidden temporary file in the target's
 * folder, flushes it to disk and renames it over the target, so readers see either the old content
 * or all of the new. CreateNewFile never overwrites, and it removes its own partial file when a
 * write fails. Folder keeps an open directory stream and its descriptor, so listing, timestamps
 * and removal all resolve names inside that one opened folder.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace podrix::platform {
namespace {

// Fills `error` (when given) with the step and the text for errorNumber, and always returns false
// so callers can write `return Fail(...)`.
bool Fail(FileError* error, const char* step, int errorNumber) {
    if (error != nullptr) {
        error->step = step;
        error->reason = std::strerror(errorNumber);
    }
    return false;
}

// Loops because write may accept only part of the buffer. An interrupted call is retried, and a
// zero-byte write is reported as EIO so the loop cannot spin forever.
bool WriteAll(int fd, std::string_view bytes, int& errorNumber) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errorNumber = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileError* error) {
    std::size_t slash = path.rfind('/');
    // The temporary file sits in the target's folder so the final rename stays on one file system.
    // A path without a slash uses the current folder, e.g. "data.ini" gives "./.podrix-XXXXXX".
    std::string temp =
        (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.podrix-XXXXXX";
    // mkostemp replaces the six X's in place and opens a new file exclusively. O_CLOEXEC keeps it
    // out of programs started later.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail(error, "create", errno);
    // step records only the first failure. Later steps are skipped, but the descriptor is still
    // closed.
    const char* step = nullptr;
    int errorNumber = 0;
    if (!WriteAll(fd, bytes, errorNumber)) step = "write";
    // fsync comes before rename so a crash cannot leave the target name on an empty or partial
    // file.
    if (step == nullptr && ::fsync(fd) != 0) step = "flush", errorNumber = errno;
    if (::close(fd) != 0 && step == nullptr) step = "close", errorNumber = errno;
    if (step == nullptr && ::rename(temp.c_str(), path.c_str()) != 0)
        step = "rename", errorNumber = errno;
    // Any failure removes the temporary file, and the target keeps its old content.
    if (step != nullptr) {
        ::unlink(temp.c_str());
        return Fail(error, step, errorNumber);
    }
    return true;
}

CreateResult CreateNewFile(const std::string& path, std::string_view bytes) {
    // With O_EXCL an existing name fails with EEXIST, which is reported as kExists rather than as
    // a failure. The new file is readable and writable by this user only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
    int errorNumber = 0;
    bool ok = WriteAll(fd, bytes, errorNumber);
    ::close(fd);
    // A failed write deletes the file so that a later call can create it afresh.
    if (!ok) {
        ::unlink(path.c_str());
        return CreateResult::kFailed;
    }
    return CreateResult::kCreated;
}

std::unique_ptr<FileReader> FileReader::Open(const std::string& path, FileLinks links,
                                             FileRefusal* why) {
    std::FILE* f = OpenRegularFile(path, "rb", links, why);
    if (f == nullptr) return nullptr;
    return std::unique_ptr<FileReader>(new FileReader(f));
}

FileReader::~FileReader() {
    std::fclose(m_file);
}

// The size comes from the open descriptor, so it describes the opened file even if the path has
// since changed.
std::optional<std::int64_t> FileReader::Size() const {
    struct stat st {};
    if (::fstat(::fileno(m_file), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool FileReader::Seek(std::int64_t offset) {
    return ::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::int64_t> RegularFileSize(const std::string& path, FileLinks links) {
    struct stat st {};
    // With kRefuse, lstat reports a symbolic link as a link, so it fails the regular-file test
    // instead of being followed.
    int rc = links == FileLinks::kRefuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::size_t FileReader::Read(char* buffer, std::size_t capacity) {
    if (Failed() || capacity == 0) return 0;
    std::size_t n = std::fread(buffer, 1, capacity, m_file);
    // A zero count may just mean end of file. Only ferror marks a real error, and its text is kept
    // in m_error.
    if (n == 0 && std::ferror(m_file)) {
        m_error = std::strerror(errno);
        if (m_error.empty()) m_error = "read error";
    }
    return n;
}

struct Folder::Impl {
    DIR* dir = nullptr;
    int fd = -1;
};

Folder::Folder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Folder::~Folder() {
    ::closedir(m_impl->dir);
}

std::unique_ptr<Folder> Folder::Open(const std::string& path, FileError* error) {
    auto impl = std::make_unique<Impl>();
    impl->dir = ::opendir(path.c_str());
    if (impl->dir == nullptr) {
        Fail(error, "list", errno);
        return nullptr;
    }
    // The descriptor belongs to the DIR stream and closes with it in the destructor. It lets the
    // *at calls below resolve names inside this folder.
    impl->fd = ::dirfd(impl->dir);
    return std::unique_ptr<Folder>(new Folder(std::move(impl)));
}

std::vector<std::string> Folder::FileNames() const {
    std::vector<std::string> names;
    ::rewinddir(m_impl->dir);
    while (dirent* e = ::readdir(m_impl->dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(m_impl->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        // Because of AT_SYMLINK_NOFOLLOW, a link to a folder is still listed; only real subfolders
        // are skipped.
        if (S_ISDIR(st.st_mode)) continue;
        names.emplace_back(e->d_name);
    }
    return names;
}

std::optional<std::int64_t> Folder::CreationTime(const std::string& name) const {
    struct statx stx {};
    if (::statx(m_impl->fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) !=
        0) {
        return std::nullopt;
    }
    // Birth time is used when the file system reports it; otherwise the modification time stands
    // in. Both are whole seconds.
    if ((stx.stx_mask & STATX_BTIME) != 0) return stx.stx_btime.tv_sec;
    return stx.stx_mtime.tv_sec;
}

bool Folder::RemoveFile(const std::string& name, FileError* error) const {
    if (::unlinkat(m_impl->fd, name.c_str(), 0) != 0) return Fail(error, "remove", errno);
    return true;
}

}  // namespace podrix::platform
