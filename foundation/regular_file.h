// Opening files that others may have replaced: a FIFO, device, folder or symbolic link planted
// under a file's name must neither hang the program nor redirect what it reads or writes.
//
// The one unit of foundation that calls the system: the logger, which lives here, needs it for
// its own files, and platform/files.h builds on it for everyone above.
#pragma once

#include <cstdio>
#include <string>

namespace podrix {

enum class FileLinks {
    kFollow,  // a symbolic link as the last part of the path is followed
    kRefuse,  // ... is refused: the file must be at this very name
};

enum class FileRefusal {
    kNone,
    kCannotOpen,  // missing, no permission, ...: errno tells
    kNotRegular,  // a FIFO, device, folder, socket or (with kRefuse) a symbolic link
};

// fopen for regular files only. `mode` is one of "r", "r+", "w", "w+", "a", "a+", each with an
// optional "b". The open never blocks, and "w" empties the file only once it is known to be a
// regular file. New files get mode 0666 less the umask, as with fopen. Null when refused; then
// `why` (if given) says which kind of refusal it was. Nothing is logged: callers word that.
std::FILE* OpenRegularFile(const std::string& path, const char* mode, FileLinks links,
                           FileRefusal* why = nullptr);

// Gives the owner the write permission on the regular file at `path` itself (a symbolic link
// there is left alone, and so is what it points to) when someone took it away. Nothing is
// reported: the open that follows tells whether the file can be written.
void MakeOwnerWritable(const std::string& path);

}  // namespace podrix
