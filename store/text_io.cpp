/*
 * Implements the store's text plumbing. LineReader pulls 64 KiB chunks from a platform file reader
 * and cuts them into lines of bounded length, flagging overlong and binary lines instead of
 * failing. The number helpers use from_chars and to_chars, so the C locale never changes how a
 * number is read or written. The name and field checks return a reason text for the caller to log,
 * and WriteFileAtomically turns the platform's error into log lines. Open must succeed before Next
 * yields lines; after a failed Open or a read error, Next returns false.
 */
#include "store/text_io.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/logging.h"
#include "platform/files.h"

namespace podrix::store {
namespace {

// Must stay equal to the 24 named in the reason text of UnsafeNamePart.
constexpr size_t kMaxNamePart = 24;
constexpr size_t kReadChunk = 64 * 1024;

// The same set as isspace in the C locale, checked without consulting any locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Bytes of 0x80 and above do not count as control, so multibyte text in GBK or UTF-8 passes.
bool IsControl(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

size_t SkipBlanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return i;
}

}  // namespace

LineReader::LineReader() = default;
LineReader::~LineReader() = default;

// The buffer is refilled only once it is fully consumed. It is sized to a chunk, then shrunk to
// the count Read returned. Zero bytes means end of file or a read error, and both give -1.
int LineReader::NextByte() {
    if (m_bufferPos == m_buffer.size()) {
        m_buffer.resize(kReadChunk);
        m_buffer.resize(m_file->Read(m_buffer.data(), m_buffer.size()));
        m_bufferPos = 0;
        if (m_buffer.empty()) return -1;
    }
    return static_cast<unsigned char>(m_buffer[m_bufferPos++]);
}

// Resets the line count and the buffer, so a reader can be opened again on another file.
bool LineReader::Open(const std::string& path, size_t maxLength) {
    m_path = path;
    m_maxLength = maxLength;
    m_number = 0;
    m_buffer.clear();
    m_bufferPos = 0;
    // A FIFO planted under a data file's name must not hang the open. Links are followed: the
    // data folder's files have always been allowed to be links.
    m_file = platform::FileReader::Open(path, FileLinks::kFollow);
    if (m_file == nullptr) {
        podrix::LogMajor("Failed to open file '%s' for reading", path.c_str());
        return false;
    }
    return true;
}

bool LineReader::Next(TextLine& line) {
    if (m_file == nullptr) return false;
    line.text.clear();
    line.issue = LineIssue::kNone;
    line.ended = false;
    bool any = false;
    int c;
    while ((c = NextByte()) >= 0) {
        any = true;
        if (c == '\n') {
            line.ended = true;
            break;
        }
        // One more than the limit, so that the CR of a CR LF line end does not count.
        if (line.text.size() <= m_maxLength) {
            line.text.push_back(static_cast<char>(c));
        } else {
            line.issue = LineIssue::kTooLong;  // the rest of the line is read and dropped
        }
    }
    if (line.text.size() > m_maxLength) {
        if (line.issue == LineIssue::kNone && line.text.back() == '\r') {
            line.text.pop_back();
        } else {
            line.issue = LineIssue::kTooLong;
            line.text.resize(m_maxLength);
        }
    }
    // Checked after the loop because NextByte gives -1 both at the end of the file and on an
    // error.
    if (m_file->Failed()) {
        podrix::LogMajor("Read error in file '%s' after line %d: %s", m_path.c_str(), m_number,
                         m_file->Error().c_str());
        m_failed = true;
        m_file.reset();
        return false;
    }
    // Only a read of no bytes at all ends the file. A last line without LF is still returned, with
    // ended false.
    if (!any) return false;
    // Unusable lines are numbered too, so a log line can point at them.
    line.number = ++m_number;
    while (!line.text.empty() &&
           (line.text.back() == '\r' || line.text.back() == '\n' || line.text.back() == '\t')) {
        line.text.pop_back();
    }
    // A line already too long is not checked for binary bytes, so it keeps the kTooLong issue.
    if (line.issue == LineIssue::kNone) {
        for (char ch : line.text) {
            if (IsControl(ch) && ch != '\t') {
                line.issue = LineIssue::kBinary;
                break;
            }
        }
    }
    return true;
}

// "a,,b" gives "a", "", "b", and a trailing separator gives a trailing empty field. The views
// point into `line`, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t pos = line.find(separator, start);
        if (pos == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, pos - start));
        start = pos + 1;
    }
}

int ParseInt(std::string_view field, bool* clean) {
    size_t i = SkipBlanks(field);
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    size_t digits = i;
    long long value = 0;
    bool overflow = false;
    for (; i < field.size() && IsDigit(field[i]); ++i) {
        // The check before multiplying keeps value at or below INT_MAX, so value * 10 + 9 still
        // fits in long long.
        if (value > INT_MAX) {
            overflow = true;  // keep consuming digits, the value is clamped below
        } else {
            value = value * 10 + (field[i] - '0');
        }
    }
    // "-2147483648" builds 2147483648 and negates it to exactly INT_MIN, which is not flagged as
    // overflow. "2147483648" clamps to INT_MAX and is flagged.
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX, overflow = true;
    if (value < INT_MIN) value = INT_MIN, overflow = true;
    // Clean means at least one digit, nothing after the digits and no clamping. " -12x" returns
    // -12 but is not clean.
    if (clean != nullptr) *clean = i > digits && i == field.size() && !overflow;
    return i > digits ? static_cast<int>(value) : 0;
}

double ParseDouble(std::string_view field, bool* clean) {
    size_t i = SkipBlanks(field);
    // from_chars rejects a leading "+", so it is skipped here. A "+" followed by "-" is kept, and
    // the parse then fails.
    if (i < field.size() && field[i] == '+' && i + 1 < field.size() && field[i + 1] != '-') ++i;
    double value = 0;
    const char* first = field.data() + i;
    const char* last = field.data() + field.size();
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars accepts "inf" and "nan", which isfinite rejects. An out-of-range value sets ec,
    // and both cases read as 0.
    bool ok = ec == std::errc() && end != first && std::isfinite(value);
    if (clean != nullptr) *clean = ok && end == last;
    return ok ? value : 0.0;
}

std::string FormatFixed6(double value) {
    // The largest double has 309 integer digits. With a sign, the point and six decimals, it still
    // fits in 400.
    char buffer[400];  // the widest double in fixed notation with six decimals fits
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return "0.000000";
    return std::string(buffer, end);
}

// The checks run in this order, so that order decides which reason is reported when several apply.
const char* UnsafeNamePart(std::string_view text) {
    if (text.empty()) return "empty";
    if (text.size() > kMaxNamePart) return "longer than 24 characters";
    if (text.find_first_of("/\\") != std::string_view::npos) return "holds a path separator";
    if (text.find("..") != std::string_view::npos) return "holds \"..\"";
    if (text.find(',') != std::string_view::npos) return "holds a comma";
    for (char c : text) {
        if (IsControl(c)) return "holds a control character";
    }
    return nullptr;
}

const char* UnsafeField(std::string_view text) {
    if (text.find(',') != std::string_view::npos) return "holds a comma";
    for (char c : text) {
        if (IsControl(c)) return "holds a control character";
    }
    return nullptr;
}

std::string Printable(std::string_view text, size_t max) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < max; ++i) {
        auto u = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, so a literal "\x41" in the text appears as "\x5Cx41" and
        // cannot be mistaken for an escaped byte.
        if (u < 0x20 || u >= 0x7F || u == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out.push_back(static_cast<char>(u));
        }
    }
    if (text.size() > max) out += "...";
    return out;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
    platform::FileError error;
    if (platform::WriteFileAtomically(path, bytes, &error)) return true;
    // The step "create" means the temporary file could not be made. The open-failure line is
    // logged first, in the same form LineReader uses, followed by the platform's reason.
    if (std::strcmp(error.step, "create") == 0) {
        podrix::LogMajor("Failed to open file '%s' for reading", path.c_str());
        podrix::LogMajor("Cannot create a file next to '%s': %s", path.c_str(),
                         error.reason.c_str());
    } else {
        podrix::LogMajor("Failed to write file '%s' (%s: %s); the file was not changed",
                         path.c_str(), error.step, error.reason.c_str());
    }
    return false;
}

}  // namespace podrix::store
