/*
 * Turns a name into a file-name-safe string. Names made only of ASCII letters, digits and
 * underscores pass unchanged. Anything else becomes "x-" plus two lowercase hex digits per byte,
 * so "a.b" becomes "x-612e62".
 */
#include "platform/runtime_names.h"

namespace podrix::platform {

std::string RuntimeFileName(std::string_view name) {
    if (name.empty()) return {};
    bool plain = true;
    for (char c : name) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        plain = plain && ok;
    }
    if (plain) return std::string(name);
    static const char kHex[] = "0123456789abcdef";
    std::string out = "x-";
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

}  // namespace podrix::platform
