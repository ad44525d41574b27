// File names in the per-user runtime folder for things the programs find each other by: the
// single-instance locks and the message sockets of the program windows.
#pragma once

#include <string>
#include <string_view>

namespace podrix::platform {

// A file name that stands for `name` (UTF-8) and is safe in any folder: names made only of
// ASCII letters, digits and "_" stay as they are ("CPodrixApp"); any other name becomes "x-"
// followed by the lower-case hex of its UTF-8 bytes. "-" never occurs in a name of the first
// kind, so two different names never share a file. Empty for an empty name.
std::string RuntimeFileName(std::string_view name);

}  // namespace podrix::platform
