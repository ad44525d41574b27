// Conversions between the three text forms the programs handle:
//  - narrow text in the code page of the CODE_PAGE setting (GBK by default): files, logs, wire;
//  - wide text as UTF-16 in std::u16string (wchar_t is 32 bits on Linux, so it is never used
//    for wide text);
//  - UTF-8, the encoding of our sources and of the Qt side.
// Strict conversions return false / nullopt when a character cannot be represented, so that
// nothing typed by the user is silently dropped or replaced on its way to a file or the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace podrix {

using WideString = std::u16string;

// Strict: nullopt when the input is malformed or a character has no form in the code page.
std::optional<std::string> WideToCodePage(std::u16string_view wide);
std::optional<WideString> CodePageToWide(std::string_view narrow);
std::optional<std::string> Utf8ToCodePage(std::string_view utf8);
std::optional<std::string> CodePageToUtf8(std::string_view narrow);

// Lenient: undecodable input becomes U+FFFD ("?" towards the code page). For display and logs
// only, never for data that goes to the server or a data file.
WideString CodePageToWideLossy(std::string_view narrow);
std::string WideToCodePageLossy(std::u16string_view wide);
std::string CodePageToUtf8Lossy(std::string_view narrow);

// UTF-8 <-> UTF-16 (no code page involved).
WideString Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// Converts `in` from one iconv charset to another. Lossy mode replaces what cannot be converted
// (one input unit at a time) with `replacement` in the target charset.
std::optional<std::string> ConvertCharset(std::string_view in, const char* from, const char* to);
std::string ConvertCharsetLossy(std::string_view in, const char* from, const char* to,
                                std::string_view replacement);

}  // namespace podrix
