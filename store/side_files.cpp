/*
 * Reads and writes the small side files a cycle uses: the port file, the init line in the data
 * folder, an empty marker file and the proxy settings. Writes first check their input, then go
 * through WriteFileAtomically. Reads go through LineReader, which flags each line that is too long
 * or binary. A bad file is then logged and yields nothing, or only the lines that are usable. The
 * proxy password is stored only in protected form. It is protected with the platform secret
 * functions on writing and unprotected on reading.
 */
#include "store/side_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/logging.h"
#include "foundation/settings.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "store/text_io.h"

namespace podrix {
namespace {

using store::LineIssue;
using store::Printable;
using store::TextLine;

// Also passed to LineReader as the line limit, so a longer port line comes back flagged kTooLong.
constexpr size_t kPortTextMax = 31;
constexpr size_t kTempInitLineMax = 1023;

// Bytes 0x80 and up pass, so code-page text outside ASCII is accepted.
bool HasControl(const std::string& text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// Every issue other than kTooLong reads as control or binary data. The text fits after "... %s" in
// the log lines.
const char* IssueText(LineIssue issue) {
    return issue == LineIssue::kTooLong ? "is too long" : "holds control characters or binary data";
}

}  // namespace

bool WritePortFile(const std::string& appDir, const std::string& portText) {
    if (portText.empty() || portText.size() > kPortTextMax || HasControl(portText)) {
        LogMajor(
            "Port text [%s] refused: empty, longer than 31 characters or holding control "
            "characters",
            Printable(portText).c_str());
        return false;
    }
    return store::WriteFileAtomically(appDir + "/" + kPortFileName, portText);
}

// Only the first line counts. An empty first line and a missing line are both "no port text".
std::optional<std::string> ReadPortFile(const std::string& appDir) {
    std::string path = appDir + "/" + kPortFileName;
    store::LineReader reader;
    if (!reader.Open(path, kPortTextMax)) return std::nullopt;
    TextLine line;
    if (!reader.Next(line) || line.text.empty()) {
        LogMajor("'%s' holds no port text", path.c_str());
        return std::nullopt;
    }
    if (line.issue != LineIssue::kNone) {
        LogMajor("The port text in '%s' %s; ignored", path.c_str(), IssueText(line.issue));
        return std::nullopt;
    }
    return line.text;
}

// Drops the first three characters: "abc8080" gives "8080". Text of three characters or fewer
// gives an empty string.
std::string PortNumberText(const std::string& portText) {
    return portText.size() > 3 ? portText.substr(3) : std::string();
}

// UnsafeNamePart gives the reason text, or null when the serial may be used.
bool WriteTempInitInfo(const std::string& dataDir, const TempInitInfo& info) {
    if (const char* why = store::UnsafeNamePart(info.m_DeviceSerial)) {
        LogMajor("Device serial [%s] refused: %s", Printable(info.m_DeviceSerial).c_str(), why);
        return false;
    }
    if (dataDir.empty()) {
        LogMajor("No data folder for '%s'; no file written", kTempInitFileName);
        return false;
    }
    // One line, for example "70,8000,65,S1\r\n". The folder is joined without a separator, so
    // `dataDir` must end with "/".
    std::string line = std::to_string(info.m_Stride) + "," + std::to_string(info.m_Goal) + "," +
                       std::to_string(info.m_Weight) + "," + info.m_DeviceSerial + "\r\n";
    return store::WriteFileAtomically(dataDir + kTempInitFileName, line);
}

std::optional<TempInitInfo> ReadTempInitInfo(const std::string& dataDir) {
    std::string path = dataDir + kTempInitFileName;
    store::LineReader reader;
    if (!reader.Open(path, kTempInitLineMax)) return std::nullopt;
    TextLine line;
    if (!reader.Next(line)) {
        LogMajor("'%s' is empty; no init values taken", path.c_str());
        return std::nullopt;
    }
    if (line.issue != LineIssue::kNone) {
        LogMajor("Line 1 of '%s' %s; no init values taken", path.c_str(), IssueText(line.issue));
        return std::nullopt;
    }
    // More than four fields are allowed, and the extra ones are ignored.
    auto fields = store::SplitFields(line.text);
    if (fields.size() < 4) {
        LogMajor("Line 1 of '%s' has %zu fields, 4 needed; no init values taken", path.c_str(),
                 fields.size());
        return std::nullopt;
    }
    TempInitInfo info;
    int* targets[] = {&info.m_Stride, &info.m_Goal, &info.m_Weight};
    // A field that is not a clean number is logged but still taken as the value ParseInt gives, so
    // the read does not fail.
    for (int i = 0; i < 3; ++i) {
        bool clean = false;
        *targets[i] = store::ParseInt(fields[i], &clean);
        if (!clean) {
            LogMajor("Field %d of '%s' is not a whole number [%s]; read as %d", i, path.c_str(),
                     Printable(fields[i]).c_str(), *targets[i]);
        }
    }
    info.m_DeviceSerial = std::string(fields[3]);
    return info;
}

// "w+" creates the file or empties it, leaving an empty file. Up to three attempts are made, with
// no pause between them.
bool WriteUpdateMarker(const std::string& dataDir) {
    std::string path = dataDir + kUpdateMarkerFileName;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (std::FILE* f = std::fopen(path.c_str(), "w+")) {
            std::fclose(f);
            return true;
        }
    }
    LogMajor("Failed to open file '%s' for reading", path.c_str());
    return false;
}

std::optional<std::string> StoredDeviceSerial(const std::string& appDataDir) {
    if (appDataDir.empty()) return std::nullopt;
    // The init file lives in the "data" folder under the application data folder.
    std::optional<TempInitInfo> info = ReadTempInitInfo(appDataDir + "/data/");
    if (!info) return std::nullopt;
    return info->m_DeviceSerial;
}

ProxySettings ReadProxySettings(const std::string& appDataDir) {
    ProxySettings settings;
    // With no folder known, default settings are returned and no file is touched.
    if (!appDataDir.empty()) ReadProxyFile(appDataDir + "/" + kProxyFileName, settings);
    return settings;
}

namespace {

// `wholeLogin`: the user name and password are read also after "TYPE=0" (for the form that
// keeps them), not only when the proxy is on.
int ReadProxyFileAs(const std::string& path, ProxySettings& settings, bool wholeLogin) {
    // Reset first, so each return gives only what this read found.
    settings = ProxySettings{};
    // A missing file means "no proxy": create it so, as the network settings form expects.
    platform::CreateNewFile(path, "TYPE=0");
    store::LineReader reader;
    if (!reader.Open(path)) {
        // Unreadable settings must not switch the proxy on.
        LogMajor("Proxy settings '%s' unavailable; no proxy used", path.c_str());
        return 0;
    }
    // The file is read several times a cycle: a binary one gets one log line per read, not
    // one per line.
    int unusable = 0;
    TextLine firstUnusable;
    // Logs the first unusable line alone, or a count together with the first such line. Nothing is
    // logged when all lines were usable.
    auto reportUnusable = [&] {
        if (unusable == 1) {
            LogMajor("Line %d of '%s' %s; skipped", firstUnusable.number, path.c_str(),
                     IssueText(firstUnusable.issue));
        } else if (unusable > 1) {
            LogMajor("%d lines of '%s' are unusable (first: line %d, which %s); skipped", unusable,
                     path.c_str(), firstUnusable.number, IssueText(firstUnusable.issue));
        }
    };
    // Stays -1 when no TYPE line is found. The proxy then counts as on, and -1 is returned.
    int type = -1;
    TextLine line;
    while (reader.Next(line)) {
        if (line.issue != LineIssue::kNone) {
            if (unusable++ == 0) {
                firstUnusable.number = line.number;
                firstUnusable.issue = line.issue;
            }
            continue;
        }
        // Only the first "=" separates key and value: Base64 text and passwords may hold "=".
        size_t eq = line.text.find('=');
        // Lines without "=" and unknown keys are skipped.
        if (eq == std::string::npos) continue;
        std::string key = line.text.substr(0, eq);
        std::string value = line.text.substr(eq + 1);
        if (key == "TYPE") {
            type = store::ParseInt(value);
            // A plain read stops at "TYPE=0". Later lines are not read, and a user name read
            // earlier is dropped.
            if (type == 0 && !wholeLogin) {
                reportUnusable();
                settings = ProxySettings{};
                return 0;
            }
        } else if (key == "UserName") {
            settings.m_UserName = value;
        } else if (key == "UserPwd") {
            // The file holds only the protected form. If it cannot be unprotected, the password
            // stays empty but the other settings are still used.
            std::optional<std::string> password = platform::UnprotectSecret(value);
            if (!password) {
                LogMajor("The proxy password in '%s' cannot be unprotected; it is left empty",
                         path.c_str());
            }
            settings.m_Password = password.value_or(std::string());
        }
    }
    reportUnusable();
    // With several TYPE lines, the last one read decides.
    settings.m_UseProxy = type != 0;
    return type;
}

}  // namespace

int ReadProxyFile(const std::string& path, ProxySettings& settings) {
    return ReadProxyFileAs(path, settings, false);
}

ProxySettings ReadProxyLogin(const std::string& appDataDir) {
    ProxySettings settings;
    if (!appDataDir.empty()) ReadProxyFileAs(appDataDir + "/" + kProxyFileName, settings, true);
    return settings;
}

// Logs the type text before checking it.
bool WriteProxyFile(const std::string& path, const std::string& typeText,
                    const WideString& userName, const WideString& password) {
    LogMajor("Proxy_Type[%s],WriteProxy_TypeInfo", Printable(typeText).c_str());
    if (typeText != "0" && typeText != "1") {
        LogMajor("Proxy type [%s] refused: must be 0 or 1", Printable(typeText).c_str());
        return false;
    }
    // A name the code page cannot hold gives null and is refused, like one with control
    // characters.
    std::optional<std::string> name = WideToCodePage(userName);
    if (!name || HasControl(*name)) {
        LogMajor(
            "Proxy user name refused: it holds control characters or characters code page %s "
            "cannot hold",
            kCodePage.Value().c_str());
        return false;
    }
    std::optional<std::string> plain = WideToCodePage(password);
    if (!plain) {
        LogMajor("Proxy password refused: it holds characters code page %s cannot hold",
                 kCodePage.Value().c_str());
        return false;
    }
    std::optional<std::string> protectedPassword = platform::ProtectSecret(*plain);
    // The plain copy is zeroed whether protecting succeeded or not.
    std::fill(plain->begin(), plain->end(), '\0');
    if (!protectedPassword) {
        LogMajor("Proxy settings not written to '%s': the password cannot be protected",
                 path.c_str());
        return false;
    }
    // TYPE, UserName and UserPwd lines in that order, with no line ending after the protected
    // password. ReadProxyFileAs finds them by key.
    std::string content =
        "TYPE=" + typeText + "\r\r\nUserName=" + *name + "\r\r\nUserPwd=" + *protectedPassword;
    return store::WriteFileAtomically(path, content);
}

}  // namespace podrix
