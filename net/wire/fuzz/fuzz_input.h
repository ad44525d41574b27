// Turns fuzzer bytes into the UTF-16 text the wire code reads: the first byte picks whether the
// rest is taken byte by byte (keeps ASCII markup intact for the mutator) or as UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/logging.h"

namespace podrix::fuzz {

inline std::u16string Text(const uint8_t* data, size_t size) {
    std::u16string text;
    if (size == 0) return text;
    bool wide = (data[0] & 1) != 0;
    ++data;
    --size;
    if (wide) {
        text.resize(size / 2);
        if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    } else {
        text.assign(data, data + size);
    }
    return text;
}

// The readers log every broken answer; the fuzzer would spend its time printing.
inline void QuietLogs() {
    CPodrixLogger::Instance()->m_level = -1;
}

}  // namespace podrix::fuzz
