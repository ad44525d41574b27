/*
 * Holds the fixed-buffer code-page conversions, the time stamp and the small text routines both
 * programs share. WideToAnsi and WideToAnsiString rely on ConvertPrefix to cut code-page text
 * between whole characters. AnsiToWide trims its own cut so no surrogate pair is split. All these
 * conversions are lossy, so none of them fails.
 */
#include "foundation/env_utils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/codepage.h"

namespace podrix {
namespace {

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The longest code-page prefix of `wide` that fits `maxBytes`, cut between characters so a
// double-byte character is never split (a half character would corrupt whatever follows it).
std::string ConvertPrefix(std::u16string_view wide, std::size_t maxBytes) {
    std::string whole = WideToCodePageLossy(wide);
    // Fast path: the whole text already fits.
    if (whole.size() <= maxBytes) return whole;
    std::string out;
    std::size_t i = 0;
    // Rebuilds the text one character at a time, a lone unit or a surrogate pair, until the next
    // piece would pass maxBytes. With maxBytes 3 and two double-byte characters, the first gives 2
    // bytes and the second would make 4, so 2 bytes come back.
    while (i < wide.size()) {
        std::size_t n =
            IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]) ? 2 : 1;
        std::string piece = WideToCodePageLossy(wide.substr(i, n));
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
        i += n;
    }
    return out;
}

}  // namespace

char* WideToAnsi(char* out, std::u16string_view wide, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return out;
    // One byte is kept for the terminator: outSize 8 allows at most 7 bytes of text.
    std::string narrow = ConvertPrefix(wide, outSize - 1);
    std::memcpy(out, narrow.data(), narrow.size());
    out[narrow.size()] = '\0';
    return out;
}

char16_t* AnsiToWide(char16_t* out, std::size_t outSize, std::string_view narrow) {
    if (out == nullptr || outSize == 0) return out;
    WideString wide = CodePageToWideLossy(narrow);
    std::size_t n = std::min(wide.size(), outSize - 1);
    // Drops a high surrogate whose low half was cut off: with outSize 4 and a pair at units 2 and
    // 3, n falls from 3 to 2.
    if (n > 0 && n < wide.size() && IsHighSurrogate(wide[n - 1])) --n;
    std::memcpy(out, wide.data(), n * sizeof(char16_t));
    out[n] = u'\0';
    return out;
}

std::string WideToAnsiString(std::u16string_view wide) {
    return ConvertPrefix(wide, kAnsiStringMaxBytes);
}

char* TimeStamp14(char* out) {
    // 15 is the 14 digits plus the terminator.
    std::snprintf(out, 15, "%s", Stamp14(ToLocalTime(Clock::Instance().Now())).c_str());
    return out;
}

std::string TimeStamp14() {
    char buffer[32] = {};
    return TimeStamp14(buffer);
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty()) pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (std::size_t hit = text.find(separator); hit != std::string_view::npos;
         hit = text.find(separator, pos)) {
        pieces.emplace_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
    // Only a non-empty rest is added, so "=a" gives "", "a" but "a=" gives just "a".
    if (pos < text.size()) pieces.emplace_back(text.substr(pos));
    return pieces;
}

bool IsAllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

double ParseDecimal(std::string_view text) {
    // Doubles throughout: a long run of digits must not overflow an integer counter.
    double integer = 0;
    double fraction = 0;
    double scale = 1;
    bool inFraction = false;
    for (char c : text) {
        if (c == '.') {
            inFraction = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        if (inFraction) {
            fraction = fraction * 10 + (c - '0');
            scale *= 10;
        } else {
            integer = integer * 10 + (c - '0');
        }
    }
    // Digits after the first "." build fraction while scale grows tenfold for each, so "1.2.3"
    // gives 1 + 23/100 = 1.23.
    return integer + fraction / scale;
}

std::string ToHalfWidth(std::string_view gbk) {
    std::string out;
    out.reserve(gbk.size());
    std::size_t i = 0;
    while (i < gbk.size()) {
        auto b = static_cast<unsigned char>(gbk[i]);
        bool hasNext = i + 1 < gbk.size();
        auto next = hasNext ? static_cast<unsigned char>(gbk[i + 1]) : 0;
        // The A3 and A1 A1 cases must come before the general lead-byte case, whose range 81..FE
        // contains both A1 and A3.
        if (b == 0xA3 && next >= 0xA1 && next <= 0xFE) {
            out += static_cast<char>(next - 0x80);  // A3 C1 (full-width A) becomes "A"
            i += 2;
        } else if (b == 0xA1 && next == 0xA1) {
            i += 2;  // full-width space
        } else if (b >= 0x81 && b <= 0xFE && hasNext) {
            // A trail byte must never be read as the start of a character of its own.
            out.append(gbk.substr(i, 2));
            i += 2;
        } else {
            out += static_cast<char>(b);
            ++i;
        }
    }
    return out;
}

std::string ProgramPathFromCommand(std::string_view commandLine) {
    std::vector<std::string> pieces = SplitText(commandLine, "\"");
    // "\"prog\" -x" splits into "", "prog", " -x", so the path is the second piece.
    return pieces.size() >= 3 ? pieces[1] : std::string();
}

}  // namespace podrix
