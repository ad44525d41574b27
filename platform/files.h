// Files and folders as the core uses them: whole-file writes that never leave a half-written
// file under the final name, reading regular files in bounded chunks, creating a file only when
// it is new, and going through one folder's files to remove some of them.
//
// Nothing here logs: a failure comes back with the step that failed and the system's reason,
// and the caller words the log line (it knows what the file is for). Paths are narrow text as
// the system takes them. Thread safety: every function may be called from any thread; one
// FileReader or Folder object is used by one thread at a time.
//
// Why the safe open of regular files stays in foundation/regular_file.h: the logger, which
// lives in foundation below this layer, needs it for its own files. FileReader builds on it, so
// there is one such open, and the core above foundation reaches files only through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/regular_file.h"

namespace podrix::platform {

struct FileError {
    const char* step = "";  // "create", "write", "flush", "close", "rename", "open", "read", ...
    std::string reason;     // the system's words, e.g. "No space left on device"
};

// Writes `bytes` to a new temporary file (mode 0600) in the same folder as `path`, flushes it to
// the disk and renames it over `path`: readers see the old file or the complete new one. The
// temporary file is named ".podrix-" and six more characters, so nothing looks for it and a
// crash leaves at most such a file behind. False, with *error filled, when any step fails; the
// temporary file is then removed and `path` is unchanged.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileError* error);

enum class CreateResult { kCreated, kExists, kFailed };
// Creates `path` with `bytes` only when nothing is at that name yet, readable and writable by
// the owner only. A file that cannot be written completely is removed again (kFailed).
CreateResult CreateNewFile(const std::string& path, std::string_view bytes);

// A regular file opened for reading (a FIFO, device or folder under its name is refused without
// blocking), read in chunks of the caller's size, so any file is read with bounded memory.
class FileReader {
public:
    // Null when the path cannot be opened or is not a regular file; *why says which.
    static std::unique_ptr<FileReader> Open(const std::string& path, FileLinks links,
                                            FileRefusal* why = nullptr);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The file's size now; nullopt when the system cannot tell.
    std::optional<std::int64_t> Size() const;
    // Moves to `offset` bytes from the start. False when that fails (the position is then
    // unchanged).
    bool Seek(std::int64_t offset);
    // Up to `capacity` bytes into `buffer`: their number, 0 at the end of the file. A read
    // error returns 0 too and sets Failed().
    std::size_t Read(char* buffer, std::size_t capacity);
    bool Failed() const { return !m_error.empty(); }
    // The system's words for the read error; empty when none happened.
    const std::string& Error() const { return m_error; }

private:
    explicit FileReader(std::FILE* file) : m_file(file) {}
    std::FILE* m_file;
    std::string m_error;
};

// The size of the regular file at `path` (with kRefuse, the entry at that very name); nullopt
// when nothing is there or it is no regular file.
std::optional<std::int64_t> RegularFileSize(const std::string& path, FileLinks links);

// One folder, held open so that every name below is taken in this very folder even if the
// path is meanwhile given to another one.
class Folder {
public:
    // Null with *error filled when the folder cannot be opened for listing.
    static std::unique_ptr<Folder> Open(const std::string& path, FileError* error);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The names of the entries directly in the folder that are not folders themselves
    // (symbolic links count as files and are not followed), in the system's order.
    std::vector<std::string> FileNames() const;
    // When the entry `name` was created, in seconds since 1970: its birth time where the file
    // system records one, else its last modification time, the closest stand-in there is.
    // nullopt when it is gone.
    std::optional<std::int64_t> CreationTime(const std::string& name) const;
    // Removes the entry `name` (not a folder). False with *error filled when that fails.
    bool RemoveFile(const std::string& name, FileError* error) const;

private:
    struct Impl;
    explicit Folder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace podrix::platform
