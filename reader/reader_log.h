// Log helpers of the reader program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace podrix::reader {

// Text from the device or the server made safe for one log line: control characters become
// "?", and the text is cut after `max` bytes (marked by "...").
std::string ForLog(std::string_view text, std::size_t max = 128);

}  // namespace podrix::reader
