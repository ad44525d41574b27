// Log upload, the cumulative log files and the web login.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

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
};

namespace {

// "^_^", 88 "=", "^_^", CR LF: 96 bytes before each file.
const std::string& Separator() {
    static const std::string separator = "^_^" + std::string(88, '=') + "^_^\r\n";
    return separator;
}

// The logger keeps each file below 60 MiB plus one line; anything larger was not written by
// it, and only its newest part is sent.
constexpr long long kMaxLogFileBytes = 64LL * 1024 * 1024;

constexpr char kLogDataToken[] = "PODRIXLOGDATATOKEN";

// Size of the regular file at `path` itself (a link is not followed); -1 for anything else.
long long FileSize(const std::string& path) {
    return podrix::platform::RegularFileSize(path, podrix::FileLinks::kRefuse).value_or(-1);
}

// Appends the file's bytes (its last kMaxLogFileBytes) to `out`. False when it cannot be read.
// Only a regular file at that very name is read, as the logger writes only such files: a link
// would send another file's content, a FIFO would hang the cycle.
bool AppendLogFile(const std::string& path, std::string& out) {
    std::unique_ptr<podrix::platform::FileReader> f =
        podrix::platform::FileReader::Open(path, podrix::FileLinks::kRefuse);
    if (!f) return false;
    long long size = f->Size().value_or(0);
    if (size > kMaxLogFileBytes) {
        f->Seek(size - kMaxLogFileBytes);
        size = kMaxLogFileBytes;
    }
    char buffer[1 << 16];
    size_t n;
    long long taken = 0;
    // Bounded by the size seen before: lines logged while reading belong to the next upload.
    while (taken < size && (n = f->Read(buffer, sizeof buffer)) > 0) {
        size_t use =
            static_cast<size_t>(std::min<long long>(static_cast<long long>(n), size - taken));
        out.append(buffer, use);
        taken += static_cast<long long>(use);
    }
    return !f->Failed();
}

// Escapes "<", "&" and ">" byte by byte. Safe on code-page text: in GBK (and GB18030, Big5,
// Shift_JIS, UTF-8) these bytes never occur inside a multi-byte character.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char ch : text) {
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

size_t EscapedSize(const std::string& text) {
    size_t n = text.size();
    for (char ch : text) {
        if (ch == '<' || ch == '>') n += 3;
        if (ch == '&') n += 4;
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

}  // namespace

bool CPodrixMessage::AddNewLogToTheWholeLog(const std::string& path, const std::string& text) {
    long long limit = podrix::kAllLogMaxBytes.IntValue();
    if (limit <= 0) limit = 62914560;
    long long size = FileSize(path);
    // Rolled like the logs, so years of uploads cannot fill the disk: the older half goes to
    // "<path>.1", replacing the one before it.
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

    size_t total = std::strlen(logs.header);
    for (const std::string& name : names) {
        total += Separator().size() +
                 static_cast<size_t>(std::clamp(FileSize(dir + "/" + name), 0LL, kMaxLogFileBytes));
    }
    std::string collected;
    collected.reserve(total);
    collected += logs.header;
    for (const std::string& name : names) {
        LogInfo("LogFile [%s]", name.c_str());
        collected += Separator();
        if (!AppendLogFile(dir + "/" + name, collected)) {
            LogMajor("Failed to open file 'logfile.ini' for reading");
        }
    }
    AddNewLogToTheWholeLog(dir + "/" + logs.allLog, collected);

    if (podrix::DeviceTypeName(podrix::Command::kLogCommit, modelType) == nullptr) {
        LogMajor("@%s FAIL: model type %d is not supported; nothing sent", logs.operation,
                 modelType);
        return false;
    }
    // The request is built with a stand-in for LogData and the log text put in its place in
    // the code page: the text is already in the code page, and up to two 60 MB logs should not
    // pass through UTF-16 and the document builder as well.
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
    ReplaceUndecodableBytes(collected);
    LogInfo("logData length %d", static_cast<int>(collected.size()));
    at += 9;  // after "<LogData>"
    std::string plaintext;
    plaintext.reserve(skeletonText->size() + EscapedSize(collected) + 16);  // + AES padding
    plaintext.append(*skeletonText, 0, at);
    AppendEscaped(plaintext, collected);
    std::string().swap(collected);  // released now, not at the end of the call
    plaintext.append(*skeletonText, at + sizeof kLogDataToken - 1, std::string::npos);

    PrepareCall();
    std::u16string answer;
    int rc = CallData(std::move(plaintext), answer);
    podrix::BasicResponse response;
    if (rc != 0 || !podrix::ReadLogCommitResponse(answer, response)) {
        LogMajor("@%s FAIL", logs.operation);
        return false;
    }
    LogInfo("%s result [%d]", logs.operation, response.resultCode);
    return true;
}

bool CPodrixMessage::OnUploadLOG(const std::string& deviceSerial, int modelType) {
    static const LogSet kMainLogs{"OnUploadLOG", "podrix.NewLog.", "podrixAllLog.txt", ""};
    std::lock_guard<std::mutex> lock(m_callMutex);
    return UploadLogs(kMainLogs, deviceSerial, modelType);
}

bool CPodrixMessage::OnUploadComLOG(const std::string& deviceSerial, int modelType) {
    static const LogSet kReaderLogs{"OnUploadComLOG", "podrixCOM.Newlog.", "podrixCOMAllLog.txt",
                                    "COM:\r\n"};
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
