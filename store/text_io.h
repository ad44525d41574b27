// Shared plumbing of the store's files: bounded line reading, field splitting, number parsing
// with atoi/atof rules that never depend on the C locale, checks of texts that go into file
// names or lines, and whole-file writes that never leave a half-written file under the final
// name. Internal to store/; the file formats live in device_files.h and side_files.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace podrix::platform {
class FileReader;
}

namespace podrix::store {

// Longest line the readers accept, not counting its line end (LF or CR LF).
inline constexpr size_t kMaxLineLength = 2047;

enum class LineIssue {
    kNone,
    kTooLong,  // longer than the limit: the whole line is unusable
    kBinary,   // holds NUL or other control characters (TAB aside)
};

struct TextLine {
    int number = 0;    // 1-based
    std::string text;  // trailing CR, LF and TAB removed; cut at the limit when too long
    LineIssue issue = LineIssue::kNone;
    bool ended = true;  // false for a last line without line end (a file cut short)
};

// Reads a regular file line by line with bounded memory, whatever the file holds.
class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // False, with the line "Failed to open file '<path>' for reading" logged, when the path
    // cannot be opened or is not a regular file (a FIFO or folder would block or mislead).
    bool Open(const std::string& path, size_t maxLength = kMaxLineLength);
    // False at the end of the file (a read error is logged and ends the file too).
    bool Next(TextLine& line);
    // Whether reading stopped at a read error rather than at the end of the file.
    bool Failed() const { return m_failed; }

private:
    // The next byte, or -1 at the end of the file or on a read error.
    int NextByte();

    std::unique_ptr<platform::FileReader> m_file;
    std::string m_buffer;
    std::size_t m_bufferPos = 0;
    std::string m_path;
    size_t m_maxLength = kMaxLineLength;
    int m_number = 0;
    bool m_failed = false;
};

// Splits at every ","; empty fields are kept, so "" gives one empty field.
std::vector<std::string_view> SplitFields(std::string_view line, char separator = ',');

// atoi rules (leading blanks, optional sign, digits up to the first other character, 0 when
// none), without atoi's undefined overflow: values beyond int are clamped. `clean` tells whether
// the whole field was one number in range.
int ParseInt(std::string_view field, bool* clean = nullptr);
// atof rules for decimal text, independent of the C locale; infinities, NaN and out-of-range
// values read as 0 and are not clean.
double ParseDouble(std::string_view field, bool* clean = nullptr);
// printf "%f" (six decimals) with "." whatever the C locale says, so a comma never splits a field.
std::string FormatFixed6(double value);

// Why `text` may not become part of a file name (nullptr when it may): empty, longer than
// 24 characters, or holding a path separator, "..", a comma or a control character.
const char* UnsafeNamePart(std::string_view text);
// Why `text` may not be a text field of a line (nullptr when it may): a comma or a control
// character would split or break the line.
const char* UnsafeField(std::string_view text);

// `text` for a log line: control and non-ASCII bytes as \xNN, cut after `max` bytes.
std::string Printable(std::string_view text, size_t max = 64);

// Writes `bytes` to a temporary file in the same folder, flushes it to disk and renames it over
// `path`, so readers see the old file or the complete new one, never a part. False (logged)
// when anything fails; the temporary file is then removed.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace podrix::store
