// Text conversions the wire code runs for every element: ASCII (nearly all of it, names and
// numbers) is copied directly; anything else goes through the foundation's iconv conversions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace podrix::wiretext {

// Appends `in` as UTF-8. False (out unchanged) for invalid UTF-16 such as a lone surrogate.
bool AppendUtf8(std::string& out, std::u16string_view in);
// Appends UTF-8 `in` as UTF-16; undecodable bytes become U+FFFD.
void AppendUtf16(std::u16string& out, std::string_view in);

std::string ToUtf8Lossy(std::u16string_view in);
std::u16string ToUtf16(std::string_view utf8);

bool IsAscii(std::u16string_view text);
// True when the code page (CODE_PAGE setting) writes ASCII as the same single bytes.
bool CodePageKeepsAscii();

// The first character of `text` the code page (CODE_PAGE setting) cannot hold, as a code point
// (a lone surrogate gives itself); 0 when all fit.
char32_t FirstUnencodable(std::u16string_view text);
// "U+1F600" for messages.
std::string CodePointName(char32_t cp);

}  // namespace podrix::wiretext
