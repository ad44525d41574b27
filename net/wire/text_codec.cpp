/*
 * Converts text between UTF-16 and UTF-8 and checks it against the code page named by the
 * CODE_PAGE setting. ASCII is copied one unit at a time, and anything else goes to the foundation
 * conversions (ConvertCharset, Utf8ToWide, WideToUtf8, WideToCodePage). Each thread keeps its own
 * cache of whether the current code page maps ASCII to itself. FirstUnencodable and CodePointName
 * together produce the character named in a message.
 */
#include "net/wire/text_codec.h"

#include <cstdio>
#include <optional>

#include "foundation/codepage.h"
#include "foundation/settings.h"

namespace podrix::wiretext {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The UTF-16 name follows the host byte order, because Bytes hands the char16_t memory over
// exactly as it lies.
constexpr const char* kUtf16 = "UTF-16LE";
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif

std::string_view Bytes(std::u16string_view w) {
    return {reinterpret_cast<const char*>(w.data()), w.size() * sizeof(char16_t)};
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

bool IsAscii(std::u16string_view in) {
    for (char16_t c : in)
        if (c >= 0x80) return false;
    return true;
}

bool CodePageKeepsAscii() {
    struct Cache {
        std::string codePage;
        bool keeps = false;
    };
    thread_local Cache cache;
    std::string codePage = kCodePage.Value();
    // The test is run again when the setting changes, and also on every call while the setting is
    // empty, because an empty cached name looks the same as "never tested".
    if (codePage != cache.codePage || cache.codePage.empty()) {
        std::string ascii;
        // Bytes 1 to 0x7F. If the code page keeps them, converting them from UTF-8 gives back the
        // same bytes.
        for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
        cache.codePage = codePage;
        cache.keeps = ConvertCharset(ascii, "UTF-8", codePage.c_str()) == ascii;
    }
    return cache.keeps;
}

bool AppendUtf8(std::string& out, std::u16string_view in) {
    if (IsAscii(in)) {
        size_t at = out.size();
        out.resize(at + in.size());
        for (size_t i = 0; i < in.size(); ++i) out[at + i] = static_cast<char>(in[i]);
        return true;
    }
    // Only text that is not pure ASCII is converted. A failed conversion leaves `out` untouched.
    std::optional<std::string> converted = ConvertCharset(Bytes(in), kUtf16, "UTF-8");
    if (!converted) return false;
    out += *converted;
    return true;
}

void AppendUtf16(std::u16string& out, std::string_view in) {
    size_t n = 0;
    while (n < in.size() && static_cast<unsigned char>(in[n]) < 0x80) ++n;
    size_t at = out.size();
    out.resize(at + n);
    for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<unsigned char>(in[i]);
    if (n < in.size()) out += Utf8ToWide(in.substr(n));
}

std::string ToUtf8Lossy(std::u16string_view in) {
    std::string out;
    // The strict conversion is tried first. Only when it fails does WideToUtf8 produce the result.
    if (!AppendUtf8(out, in)) out = WideToUtf8(in);
    return out;
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    AppendUtf16(out, utf8);
    return out;
}

char32_t FirstUnencodable(std::u16string_view text) {
    if (IsAscii(text)) return 0;
    // Character by character only once the whole text failed, so the common case is one call.
    if (WideToCodePage(text)) return 0;
    // Walks the text one character at a time, so a surrogate pair is tested as one character. A
    // high surrogate with no low surrogate after it is tested alone with length 1.
    for (size_t i = 0; i < text.size(); ++i) {
        size_t len = 1;
        char32_t cp = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            len = 2;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) +
                 (text[i + 1] - 0xDC00);
        }
        // ASCII units are never reported. After a pair, the step over `len - 1` skips the low
        // half.
        if (text[i] >= 0x80 && !WideToCodePage(text.substr(i, len))) return cp;
        i += len - 1;
    }
    return 0xFFFD;  // the whole failed but no single character did: a shift state, say
}

std::string CodePointName(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

}  // namespace podrix::wiretext
