// Small stateless helpers both programs use again and again: code-page conversion into fixed
// buffers, the 14-digit time stamp, splitting and checking text, reading decimal numbers,
// folding full-width characters in user names and taking the program path out of a quoted
// command line. Pure functions: no OS calls besides the clock and the code-page converter.
//
// Narrow text is in the code page of the CODE_PAGE setting; wide text is UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace podrix {

// Converts `wide` to the code page into `out` and returns `out`. Writes at most `outSize` bytes,
// the terminating zero included: text that does not fit is cut before the first character that
// would not fit whole, so `out` is always a terminated string of whole characters. Characters the
// code page lacks become "?". `outSize` 0 writes nothing.
char* WideToAnsi(char* out, std::u16string_view wide, std::size_t outSize);

// Converts narrow text into `out`, at most `outSize` - 1 UTF-16 units (never half a surrogate
// pair), and always terminates it. Undecodable bytes become U+FFFD. `outSize` 0 writes nothing.
char16_t* AnsiToWide(char16_t* out, std::size_t outSize, std::string_view narrow);

// The code-page form of `wide`, at most 1,023 bytes (whole characters only), "?" for characters
// the code page lacks.
std::string WideToAnsiString(std::u16string_view wide);
inline constexpr std::size_t kAnsiStringMaxBytes = 1023;

// The current local time (podrix::Clock) as 14 digits "yyyymmddhhmmss". `out` must hold at
// least 15 bytes; it is terminated. Returns `out`.
char* TimeStamp14(char* out);
std::string TimeStamp14();

// Splits `text` at every occurrence of `separator`. Pieces between separators may be empty;
// the rest after the last separator is added only if it is not empty ("a==b=" at "=" gives
// "a", "", "b"). An empty separator yields the whole text as one piece (none for empty text).
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

// True when every character is an ASCII digit; an empty text gives true.
bool IsAllDigits(std::string_view text);

// Reads "123", "12.5", "12." or ".5" as a number. A second "." is skipped (its digits keep
// counting as fraction). The number ends at the first character that is neither a digit nor a
// "."; signs, blanks and exponents are not recognised, so "-5" and "" give 0.
double ParseDecimal(std::string_view text);

// Folds full-width ASCII forms in GBK (or GB18030) text to their single-byte forms and removes
// full-width spaces: the pair A3 xx (xx in A1..FE) becomes the byte xx - 0x80, the pair A1 A1 is
// dropped, every other double-byte character (lead byte 81..FE) is copied whole, other bytes
// one by one. A lead byte at the very end is copied as it is.
std::string ToHalfWidth(std::string_view gbk);

// The program path of a registered command line: the text between its first two double quotes,
// when splitting at "\"" gives at least three pieces; otherwise empty (an unquoted command, or a
// quoted path with nothing after it, names no program).
std::string ProgramPathFromCommand(std::string_view commandLine);

}  // namespace podrix
