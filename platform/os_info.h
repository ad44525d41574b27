// A one-line description of the operating system, sent with the log upload.
#pragma once

#include <string>
#include <string_view>

namespace podrix::platform {

// Fills `text` (code-page text) with the distribution's name (PRETTY_NAME of /etc/os-release),
// the kernel and its release and the machine, ending with "\n", e.g.
// "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64 (x86_64)\n". False, with `text`
// unchanged, when neither the distribution nor the kernel can be read.
bool GetOSDescription(std::string& text);

// The pieces of GetOSDescription, for tests: the unquoted value of `key` in os-release text
// (empty when missing), and the line built from the parts (UTF-8 in, code page out; empty
// when all parts are empty).
std::string OsReleaseValue(std::string_view osRelease, std::string_view key);
std::string DescribeOS(std::string_view prettyName, std::string_view kernel,
                       std::string_view release, std::string_view machine);

}  // namespace podrix::platform
