// Log upload, the cumulative log files and the web login.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "foundation/codepage.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/regular_file.h"
#include "foundation/settings.h"
#include "net/message/podrix_message.h"
#include "net/wire/commands.h"
#include "platform/files.h"

using podrix::LogInfo;
using podrix::LogMajor;

struct CPodrixMessage::LogSet {
    const char* operation;  // "OnUploadLOG"
    const char* prefix;     // the rolling log files: "<prefix><n>"
    const char* allLog;     // the cumulative file
    const char* header;     // start of the collected text
    const char* sentMarks;  // how far each log file was sent and appended
};

namespace {

// "^_^", 88 "=", "^_^", CR LF: 96 bytes before each file.
const std::string& Separator() {
    static const std::string separator = "^_^" + std::string(88, '=') + "^_^\r\n";
    return separator;
}

// The logger keeps each file below 60 MiB plus one line; anything larger was not written by
// it, and only its newest part is taken.
constexpr long long kMaxLogFileBytes = 64LL * 1024 * 1024;

// Bytes at the start of a log file whose checksum tells the same file from one rolled over
// (emptied and written afresh) or replaced since: their time stamps differ.
constexpr long long kHeadBytes = 4096;

// Room in a request body for the SOAP envelope, the wrapper around the ciphertext and the
// escaping of the wrapper's tags.
constexpr long long kEnvelopeBytes = 4096;

constexpr char kLogDataToken[] = "PODRIXLOGDATATOKEN";

// Escapes "<", "&" and ">" byte by byte. Safe on code-page text: in GBK (and GB18030, Big5,
// Shift_JIS, UTF-8) these bytes never occur inside a multi-byte character.
void AppendEscaped(std::string& out, const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char ch = text[i];
        switch (ch) {
            case '<':
                out += "&lt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += ch;
        }
    }
}

size_t EscapedSize(const char* text, size_t size) {
    size_t n = size;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '<' || text[i] == '>') n += 3;
        if (text[i] == '&') n += 4;
    }
    return n;
}

// Log text the service can read: every line in the code page. A line holding bytes the code
// page cannot read (written by an older version, or cut by a crash) has each such byte replaced
// by "?", as have control characters other than TAB, CR and LF, which no XML document may carry;
// otherwise the service would refuse the whole upload. Lines that decode stay as they are.
void ReplaceUndecodableBytes(std::string& text) {
    const std::string codePageName = podrix::kCodePage.Value();
    const char* codePage = codePageName.c_str();
    std::string out;
    bool changed = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        bool clean = std::none_of(line.begin(), line.end(), [](char c) {
            auto b = static_cast<unsigned char>(c);
            return b < 0x20 && c != '\t' && c != '\r' && c != '\n';
        });
        clean = clean && podrix::ConvertCharset(line, codePage, codePage).has_value();
        if (!clean && !changed) {
            out.reserve(text.size());
            out.assign(text, 0, start);
            changed = true;
        }
        if (clean) {
            if (changed) out.append(line);
        } else {
            std::string mended = podrix::ConvertCharsetLossy(line, codePage, codePage, "?");
            for (char& c : mended) {
                auto b = static_cast<unsigned char>(c);
                if (b < 0x20 && c != '\t' && c != '\r' && c != '\n') c = '?';
            }
            out += mended;
        }
        start = end;
    }
    if (changed) text.swap(out);
}

podrix::WideString Bounded(const std::u16string& message) {
    return message.substr(0, podrix::kMessageBufferChars);
}

std::uint64_t Fnv1a(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char ch : bytes) {
        h ^= ch;
        h *= 1099511628211ULL;
    }
    return h;
}

// How far one log file went: `accepted` bytes are held by the service, `appended` bytes are in
// the cumulative file; `headSize` and `headSum` name the file those offsets belong to.
struct SentMark {
    long long accepted = 0;
    long long appended = 0;
    long long headSize = 0;
    std::uint64_t headSum = 0;
};

// One line per log file: "<name>,<accepted>,<appended>,<head size>,<head checksum in hex>".
// A missing or damaged file means nothing was sent yet.
std::map<std::string, SentMark> ReadSentMarks(const std::string& path) {
    std::map<std::string, SentMark> marks;
    std::FILE* f = podrix::OpenRegularFile(path, "rb", podrix::FileLinks::kRefuse);
    if (f == nullptr) return marks;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char name[256];
        SentMark m;
        unsigned long long sum = 0;
        if (std::sscanf(line, "%255[^,],%lld,%lld,%lld,%llx", name, &m.accepted, &m.appended,
                        &m.headSize, &sum) == 5 &&
            m.accepted >= 0 && m.appended >= 0 && m.headSize >= 0) {
            m.headSum = sum;
            marks[name] = m;
        }
    }
    std::fclose(f);
    return marks;
}

void WriteSentMarks(const std::string& path, const std::map<std::string, SentMark>& marks) {
    std::string text;
    char line[512];
    for (const auto& [name, m] : marks) {
        std::snprintf(line, sizeof line, "%s,%lld,%lld,%lld,%llx\r\n", name.c_str(), m.accepted,
                      m.appended, m.headSize, static_cast<unsigned long long>(m.headSum));
        text += line;
    }
    podrix::platform::FileError error;
    if (!podrix::platform::WriteFileAtomically(path, text, &error)) {
        LogMajor("Failed to write '%s': %s %s", path.c_str(), error.step, error.reason.c_str());
    }
}

// One log file as this upload sees it: its bytes up to `size` (lines logged later belong to
// the next upload), read through `reader`.
struct LogPiece {
    std::string name;
    std::unique_ptr<podrix::platform::FileReader> reader;
    long long size = 0;
    SentMark mark;
};

// Reads [from, to) of the piece's file into `out`. False on a read error.
bool ReadRange(LogPiece& piece, long long from, long long to, std::string& out) {
    out.clear();
    if (to <= from) return true;
    if (!piece.reader->Seek(from)) return false;
    out.resize(static_cast<size_t>(to - from));
    size_t got = 0;
    while (got < out.size()) {
        size_t n = piece.reader->Read(&out[got], out.size() - got);
        if (n == 0) break;
        got += n;
    }
    out.resize(got);
    return !piece.reader->Failed();
}

// Opens the file and checks that the marks still belong to it: a file shorter than what was
// taken from it, or with another beginning, was rolled over or replaced and starts again.
bool OpenPiece(const std::string& dir, LogPiece& piece, const SentMark* mark) {
    piece.reader =
        podrix::platform::FileReader::Open(dir + "/" + piece.name, podrix::FileLinks::kRefuse);
    if (!piece.reader) return false;
    piece.size = piece.reader->Size().value_or(0);
    long long first = std::max(0LL, piece.size - kMaxLogFileBytes);
    std::string head;
    if (!ReadRange(piece, 0, std::min(piece.size, kHeadBytes), head)) return false;
    if (mark != nullptr && mark->headSize <= piece.size &&
        std::max(mark->accepted, mark->appended) <= piece.size &&
        Fnv1a(head.substr(0, static_cast<size_t>(mark->headSize))) == mark->headSum) {
        piece.mark = *mark;
    } else if (mark != nullptr) {
        LogInfo("LogFile [%s] is new since the last upload; sent from its start",
                piece.name.c_str());
    }
    piece.mark.accepted = std::max(piece.mark.accepted, first);
    piece.mark.appended = std::max(piece.mark.appended, first);
    piece.mark.headSize = static_cast<long long>(head.size());
    piece.mark.headSum = Fnv1a(head);
    return true;
}

// Appends the header and, for each file, the separator and its bytes from `appended` on to the
// cumulative file, in chunks. Nothing when no file has new bytes.
bool AppendToWholeLog(const std::string& path, const char* header, std::vector<LogPiece>& pieces) {
    long long total = 0;
    for (const LogPiece& p : pieces) {
        if (p.reader) total += std::max(0LL, p.size - p.mark.appended);
    }
    if (total == 0) return true;
    total += static_cast<long long>(std::strlen(header) + Separator().size() * pieces.size());
    long long limit = podrix::kAllLogMaxBytes.IntValue();
    if (limit <= 0) limit = 62914560;
    long long size =
        podrix::platform::RegularFileSize(path, podrix::FileLinks::kRefuse).value_or(-1);
    // Rolled like the logs, so years of uploads cannot fill the disk: the older half goes to
    // "<path>.1", replacing the one before it.
    if (size > 0 && size + total > limit) {
        const std::string older = path + ".1";
        if (std::rename(path.c_str(), older.c_str()) != 0) {
            LogMajor("Failed to roll '%s' over to '%s'", path.c_str(), older.c_str());
        }
    }
    std::FILE* f = podrix::OpenRegularFile(path, "ab", podrix::FileLinks::kRefuse);
    if (f == nullptr) {
        LogMajor("Failed to open file '%s' for appending", path.c_str());
        return false;
    }
    bool ok = std::fputs(header, f) >= 0;
    std::string chunk;
    for (LogPiece& p : pieces) {
        ok = ok && std::fwrite(Separator().data(), 1, Separator().size(), f) == Separator().size();
        if (!p.reader) continue;
        for (long long at = p.mark.appended; ok && at < p.size; at += 1 << 20) {
            ok = ReadRange(p, at, std::min(p.size, at + (1 << 20)), chunk) &&
                 std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
        }
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        LogMajor("Failed to append %lld bytes to '%s'", total, path.c_str());
        return false;
    }
    LogInfo("@AddNewLogToTheWholeLog Success!");
    return true;
}

// The start of the first line that begins after `at` (`to` when none does before it).
long long NextLineStart(LogPiece& piece, long long at, long long to) {
    std::string probe;
    while (at < to) {
        if (!ReadRange(piece, at, std::min(to, at + 4096), probe) || probe.empty()) return to;
        size_t nl = probe.find('\n');
        if (nl != std::string::npos) return at + static_cast<long long>(nl) + 1;
        at += static_cast<long long>(probe.size());
    }
    return to;
}

}  // namespace

bool CPodrixMessage::AddNewLogToTheWholeLog(const std::string& path, const std::string& text) {
    long long limit = podrix::kAllLogMaxBytes.IntValue();
    if (limit <= 0) limit = 62914560;
    long long size =
        podrix::platform::RegularFileSize(path, podrix::FileLinks::kRefuse).value_or(-1);
    if (size > 0 && size + static_cast<long long>(text.size()) > limit) {
        const std::string older = path + ".1";
        if (std::rename(path.c_str(), older.c_str()) != 0) {
            LogMajor("Failed to roll '%s' over to '%s'", path.c_str(), older.c_str());
        }
    }
    std::FILE* f = podrix::OpenRegularFile(path, "ab", podrix::FileLinks::kRefuse);
    if (f == nullptr) {
        LogMajor("Failed to open file '%s' for appending", path.c_str());
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        LogMajor("Failed to append %zu bytes to '%s'", text.size(), path.c_str());
        return false;
    }
    LogInfo("@AddNewLogToTheWholeLog Success!");
    return true;
}

bool CPodrixMessage::UploadLogs(const LogSet& logs, const std::string& deviceSerial,
                                int modelType) {
    LogInfo("@%s", logs.operation);
    const std::string& dir = m_env.appDataDir;
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
        LogMajor("Can't Open Application Data");
        return false;
    }
    LogInfo("LogFile Path [%s]", dir.c_str());

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, std::strlen(logs.prefix), logs.prefix) == 0 &&
            name.size() > std::strlen(logs.prefix)) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());

    const std::string marksPath = dir + "/" + logs.sentMarks;
    std::map<std::string, SentMark> marks = ReadSentMarks(marksPath);
    std::vector<LogPiece> pieces(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        pieces[i].name = names[i];
        LogInfo("LogFile [%s]", names[i].c_str());
        auto known = marks.find(names[i]);
        if (!OpenPiece(dir, pieces[i], known == marks.end() ? nullptr : &known->second)) {
            LogMajor("Failed to open file 'logfile.ini' for reading");
            pieces[i].reader.reset();
        }
    }
    // Files gone from the folder are forgotten; unreadable ones keep their marks.
    std::map<std::string, SentMark> kept;
    for (const LogPiece& p : pieces) {
        if (p.reader) {
            kept[p.name] = p.mark;
        } else if (marks.count(p.name) != 0) {
            kept[p.name] = marks[p.name];
        }
    }
    // What was written since the last upload goes to the cumulative file once, whatever the
    // upload's outcome.
    if (AppendToWholeLog(dir + "/" + logs.allLog, logs.header, pieces)) {
        for (LogPiece& p : pieces) {
            if (p.reader) kept[p.name].appended = p.size;
        }
    }
    WriteSentMarks(marksPath, kept);

    if (podrix::DeviceTypeName(podrix::Command::kLogCommit, modelType) == nullptr) {
        LogMajor("@%s FAIL: model type %d is not supported; nothing sent", logs.operation,
                 modelType);
        return false;
    }
    // The request is built with a stand-in for LogData and the log text put in its place in
    // the code page: the text is already in the code page, and large logs should not pass
    // through UTF-16 and the document builder as well.
    podrix::LogCommitRequest request;
    request.header = HeaderFor(modelType);
    request.header.deviceSerial = podrix::CodePageToWideLossy(deviceSerial);
    request.systemDesc = podrix::CodePageToWideLossy(m_env.osDescription);
    request.logData = podrix::CodePageToWideLossy(kLogDataToken);
    std::optional<std::u16string> skeleton = podrix::BuildLogCommitRequest(request);
    std::optional<std::string> skeletonText;
    if (skeleton) skeletonText = podrix::RequestPlaintext(*skeleton);
    const std::string needle = std::string("<LogData>") + kLogDataToken + "</LogData>";
    size_t at = skeletonText ? skeletonText->find(needle) : std::string::npos;
    if (at == std::string::npos) {
        LogMajor("@%s FAIL: the request could not be built", logs.operation);
        return false;
    }

    // The service refuses a body above its limit, and the Base64 text of the ciphertext is 4/3
    // of the document: the newest bytes of each file that fit are sent, files in turn, the
    // most recently written first; what is left out is said in the log.
    long long bodyLimit = podrix::kLogUploadMaxBytes.IntValue();
    if (bodyLimit <= 0) bodyLimit = 33554432;
    long long room = (bodyLimit - kEnvelopeBytes) / 4 * 3 - 16 -
                     static_cast<long long>(skeletonText->size() + std::strlen(logs.header) +
                                            Separator().size() * pieces.size());
    room = std::max(0LL, room);
    std::vector<size_t> order;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].reader) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        std::error_code e1, e2;
        return std::filesystem::last_write_time(dir + "/" + pieces[a].name, e1) >
               std::filesystem::last_write_time(dir + "/" + pieces[b].name, e2);
    });
    std::vector<std::string> texts(pieces.size());  // each file's part, escaped
    long long logData = static_cast<long long>(std::strlen(logs.header));
    for (size_t i : order) {
        LogPiece& p = pieces[i];
        long long from = std::max(p.mark.accepted, p.size - room);
        std::string raw;
        for (;;) {
            if (from > p.mark.accepted) from = NextLineStart(p, from - 1, p.size);
            if (!ReadRange(p, from, p.size, raw)) {
                LogMajor("Failed to read '%s'", p.name.c_str());
                raw.clear();
                from = p.size;
                break;
            }
            ReplaceUndecodableBytes(raw);
            const long long escaped = static_cast<long long>(EscapedSize(raw.data(), raw.size()));
            if (escaped <= room) {
                room -= escaped;
                break;
            }
            from += escaped - room;  // each byte dropped shortens the text by at least one
        }
        if (from > p.mark.accepted) {
            LogMajor(
                "@%s: %lld older bytes of %s left out: the service accepts %lld bytes a "
                "request",
                logs.operation, from - p.mark.accepted, p.name.c_str(), bodyLimit);
        }
        logData += static_cast<long long>(raw.size());
        texts[i].reserve(raw.size() + raw.size() / 16);
        AppendEscaped(texts[i], raw.data(), raw.size());
    }
    logData += static_cast<long long>(Separator().size() * pieces.size());
    LogInfo("logData length %lld", logData);

    at += 9;  // after "<LogData>"
    std::string plaintext;
    size_t textSize = skeletonText->size() + std::strlen(logs.header) + 16;  // + AES padding
    for (const std::string& t : texts) textSize += Separator().size() + t.size();
    plaintext.reserve(textSize);
    plaintext.append(*skeletonText, 0, at);
    plaintext += logs.header;
    for (std::string& t : texts) {
        plaintext += Separator();
        plaintext += t;
        std::string().swap(t);  // released as soon as copied
    }
    plaintext.append(*skeletonText, at + sizeof kLogDataToken - 1, std::string::npos);

    PrepareCall();
    std::u16string answer;
    int rc = CallData(std::move(plaintext), answer);
#ifdef __GLIBC__
    // A first upload after long use can be tens of MB; give that memory back to the system
    // rather than keep it for the rest of the program's life.
    if (logData > (1 << 20)) malloc_trim(0);
#endif
    podrix::BasicResponse response;
    if (rc != 0 || !podrix::ReadLogCommitResponse(answer, response)) {
        LogMajor("@%s FAIL", logs.operation);
        return false;
    }
    LogInfo("%s result [%d]", logs.operation, response.resultCode);
    if (response.resultCode == 0) {
        // Accepted: the next upload starts where this one ended, also past a part left out.
        for (LogPiece& p : pieces) {
            if (p.reader) kept[p.name].accepted = p.size;
        }
        WriteSentMarks(marksPath, kept);
    }
    return true;
}

bool CPodrixMessage::OnUploadLOG(const std::string& deviceSerial, int modelType) {
    static const LogSet kMainLogs{"OnUploadLOG", "podrix.NewLog.", "podrixAllLog.txt", "",
                                  "podrixLogSent.txt"};
    std::lock_guard<std::mutex> lock(m_callMutex);
    return UploadLogs(kMainLogs, deviceSerial, modelType);
}

bool CPodrixMessage::OnUploadComLOG(const std::string& deviceSerial, int modelType) {
    static const LogSet kReaderLogs{"OnUploadComLOG", "podrixCOM.Newlog.", "podrixCOMAllLog.txt",
                                    "COM:\r\n", "podrixCOMLogSent.txt"};
    std::lock_guard<std::mutex> lock(m_callMutex);
    return UploadLogs(kReaderLogs, deviceSerial, modelType);
}

int CPodrixMessage::AutoLogin(int pageView, podrix::WideString& message, std::string& url) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@AutoLogin");
    podrix::LoginWebRequest request;
    request.header = HeaderFor(m_ModelType);
    request.pageView = pageView;
    PrepareCall();
    std::u16string answer;
    int rc = SendDocument(podrix::BuildLoginWebRequest(request), answer);
    if (rc == podrix::kResultUnsendableText) return rc;
    podrix::LoginWebResponse response;
    if (rc != 0 || !podrix::ReadLoginWebResponse(answer, response)) {
        LogMajor("@AutoLogin FAIL");
        return -1;
    }
    message = Bounded(response.message);
    url = podrix::WideToCodePageLossy(response.url);
    LogInfo("AutoLogin result [%d]", response.resultCode);
    return response.resultCode;
}
