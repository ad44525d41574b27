// The messaging object's transport: bindings, proxy, device serial, the encrypted call and the
// address lookup. The operations live in the message_*.cpp files beside it.
#include "net/message/podrix_message.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <cctype>
#include <utility>

#include "foundation/codepage.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "net/wire/cipher.h"
#include "net/wire/text_codec.h"
#include "platform/os_info.h"
#include "platform/paths.h"

using podrix::LogInfo;
using podrix::LogMajor;

namespace {

bool IsSecure(const std::string& url) {
    return url.compare(0, 8, "https://") == 0;
}

// Host of an http(s) URL, without brackets, user information or port.
std::string HostOf(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

// "host:port" or "[v6]:port" into its parts; false for anything else (a text without a port
// among them: the proxy needs one).
bool SplitProxyAddress(const std::string& address, std::string& host, int& port) {
    // Examples: "proxy.lan:8080" gives proxy.lan and 8080. "[::1]:3128" gives ::1 and 3128. A bare
    // "::1:3128" fails because a second colon is found, and "host:" fails because the port part is
    // empty. `host` is assigned only when true is returned.
    std::string hostPart;
    std::string portPart;
    if (!address.empty() && address.front() == '[') {
        size_t close = address.find(']');
        if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return false;
        hostPart = address.substr(1, close - 1);
        portPart = address.substr(close + 2);
    } else {
        size_t colon = address.find(':');
        if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos)
            return false;
        hostPart = address.substr(0, colon);
        portPart = address.substr(colon + 1);
    }
    // At most five digits keeps std::stoi from overflowing. "99999" still passes this line but is
    // then refused by the range check.
    if (hostPart.empty() || portPart.empty() || portPart.size() > 5) return false;
    for (char ch : portPart) {
        // The cast to unsigned char keeps std::isdigit defined for bytes above 127.
        if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    }
    port = std::stoi(portPart);
    if (port < 1 || port > 65535) return false;
    host = hostPart;
    return true;
}

// Frees a large string's memory now (assigning an empty string would keep its capacity).
void Release(std::string& s) {
    // Swapping with a temporary hands the buffer to that temporary, which frees it at the end of
    // the statement.
    std::string().swap(s);
}

// AES-128-CBC with PKCS#7 padding, as the service expects, over `data` in place: a log upload's
// plaintext is a hundred megabytes and needs no second buffer. The key is the key serial's last
// 16 bytes, the IV the AES_IV setting.
bool EncryptInPlace(const std::string& keySerial, std::string& data) {
    const std::string iv = podrix::kAesIv.Value();
    if (keySerial.size() != podrix::kKeySerialLength || iv.size() != 16) {
        LogMajor("Cannot encrypt: key serial of %zu bytes, AES_IV of %zu", keySerial.size(),
                 iv.size());
        return false;
    }
    // At least one byte of padding is always added, so the length becomes a multiple of 16 as CBC
    // needs. Sizes 0, 20 and 32 grow to 16, 32 and 48.
    const size_t pad = 16 - data.size() % 16;
    data.append(pad, static_cast<char>(pad));
    auto* bytes = reinterpret_cast<CryptoPP::byte*>(data.data());
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(
        reinterpret_cast<const CryptoPP::byte*>(keySerial.data()) + keySerial.size() - 16, 16,
        reinterpret_cast<const CryptoPP::byte*>(iv.data()));
    // Input and output are the same buffer, so the ciphertext replaces the plaintext without a
    // copy.
    cipher.ProcessData(bytes, bytes, data.size());
    return true;
}

// The wrapper text (UTF-8) around `ciphertext`, Base64-encoded straight into its place: the
// document builder decides the wrapper's form, but the Base64 text of a log upload is too large
// to pass through it, and it needs no escaping.
std::string WrapperText(const std::string& keySerial, const std::string& ciphertext) {
    // The builder wraps a placeholder token. The Base64 text is then written where the token
    // stands, so the full encoded text never passes through the builder.
    static const char kToken[] = "PODRIXCIPHERTEXTTOKEN";
    const std::string skeleton = podrix::WideToUtf8(podrix::BuildWrapper(keySerial, kToken));
    const std::string needle = std::string("<ciphertext>") + kToken + "</ciphertext>";
    size_t pos = skeleton.find(needle);
    // If the builder's output does not hold the token exactly inside <ciphertext>…</ciphertext>,
    // the slower path encodes first and builds the wrapper around the whole text.
    if (pos == std::string::npos) {
        return podrix::WideToUtf8(
            podrix::BuildWrapper(keySerial, podrix::Base64Encode(ciphertext)));
    }
    pos += 12;  // after "<ciphertext>"
    // Padded Base64 without line breaks takes four characters per started three bytes, so 32 bytes
    // of ciphertext give (34 / 3) * 4 = 44 characters. The sink is sized to exactly that.
    const size_t encodedSize = (ciphertext.size() + 2) / 3 * 4;
    std::string text;
    text.reserve(skeleton.size() + encodedSize);
    text.append(skeleton, 0, pos);
    const size_t at = text.size();
    text.resize(at + encodedSize);
    CryptoPP::ArraySource(
        reinterpret_cast<const CryptoPP::byte*>(ciphertext.data()), ciphertext.size(), true,
        new CryptoPP::Base64Encoder(
            new CryptoPP::ArraySink(reinterpret_cast<CryptoPP::byte*>(&text[at]), encodedSize),
            false /* no line breaks */));
    // sizeof counts the token's terminating NUL, hence the -1. Copying resumes at "</ciphertext>"
    // and takes the rest of the skeleton.
    text.append(skeleton, pos + sizeof kToken - 1, std::string::npos);
    return text;
}

}  // namespace

// `proxyFile` and `storedDeviceSerial` are left unset here, so with this environment
// LoadProxySettings applies a default ProxySettings and GetSerialNum returns false. The OS
// description stays empty when GetOSDescription fails.
CPodrixMessage::Environment CPodrixMessage::Environment::FromSystem() {
    Environment env;
    env.appDataDir = podrix::platform::AppDataDir();
    env.lookupUrl = podrix::kLookupUrl.Value();
    env.timeouts = podrix::SoapTimeouts::FromSettings();
    env.maxResponseBytes = podrix::SoapBinding::DefaultMaxResponseBytes();
    std::string os;
    if (podrix::platform::GetOSDescription(os)) env.osDescription = os;
    env.systemProxy = &podrix::platform::QuerySystemProxy;
    return env;
}

// m_env is declared before both bindings, so it is already moved in when their initialisers read
// its timeouts. A maxResponseBytes of 0 falls back to the binding default.
CPodrixMessage::CPodrixMessage(Environment environment)
    : m_env(std::move(environment)),
      m_dataBinding(podrix::SoapBindingKind::Data, m_env.timeouts,
                    m_env.maxResponseBytes > 0 ? m_env.maxResponseBytes
                                               : podrix::SoapBinding::DefaultMaxResponseBytes()),
      m_lookupBinding(podrix::SoapBindingKind::Lookup, m_env.timeouts,
                      m_env.maxResponseBytes > 0 ? m_env.maxResponseBytes
                                                 : podrix::SoapBinding::DefaultMaxResponseBytes()) {
    // ProxyFor calls systemProxy without a check once the user chose a proxy, so a missing
    // function is replaced here.
    if (!m_env.systemProxy) m_env.systemProxy = &podrix::platform::QuerySystemProxy;
    // Lookup and data calls of a cycle usually go to one server: one connection serves both.
    m_lookupBinding.ShareConnectionWith(m_dataBinding);
    // A bad lookup address is only logged; the object is still built and the address can be
    // replaced with SetLookupEndpoint.
    if (!m_lookupBinding.SetEndpoint(m_env.lookupUrl)) {
        LogMajor("Lookup address [%s] is not an http or https address; set PODRIX_LOOKUP_URL",
                 m_env.lookupUrl.c_str());
    }
}

CPodrixMessage::~CPodrixMessage() = default;

void CPodrixMessage::ShareConnection(podrix::SoapBinding& binding) {
    // The lock keeps the connection from being shared in the middle of one of this object's calls.
    std::lock_guard<std::mutex> lock(m_callMutex);
    binding.ShareConnectionWith(m_dataBinding);
}

// ---- Transport ----

bool CPodrixMessage::SetDataEndpoint(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (!m_dataBinding.SetEndpoint(url)) {
        LogMajor("Data service address [%s] is not an http or https address",
                 podrix::UrlForLog(url).c_str());
        return false;
    }
    return true;
}

std::string CPodrixMessage::DataEndpoint() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return m_dataBinding.Endpoint();
}

bool CPodrixMessage::SetLookupEndpoint(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    // Unlike SetDataEndpoint, a refused address is not logged.
    return m_lookupBinding.SetEndpoint(url);
}

void CPodrixMessage::SetTimeouts(const podrix::SoapTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_dataBinding.SetTimeouts(timeouts);
    m_lookupBinding.SetTimeouts(timeouts);
}

void CPodrixMessage::SetProxySettings(bool useProxy, const std::string& userName,
                                      const std::string& password) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    // Stored as 0 or 1; ProxyFor only compares it with 0.
    m_ProxyFlag = useProxy ? 1 : 0;
    m_ProxyUserName = userName;
    m_ProxyPassword = password;
}

// Takes no lock itself: the file is read outside m_callMutex, and only SetProxySettings locks.
// Without a proxyFile function, the default-constructed settings are applied.
void CPodrixMessage::LoadProxySettings() {
    podrix::ProxySettings settings;
    if (m_env.proxyFile) settings = m_env.proxyFile();
    SetProxySettings(settings.m_UseProxy, settings.m_UserName, settings.m_Password);
}

podrix::SoapProxy CPodrixMessage::CurrentProxy() {
    std::lock_guard<std::mutex> lock(m_callMutex);
    // Besides returning the proxy, this refreshes m_ProxyAddress as a side effect, just as a call
    // does.
    return ProxyFor(m_dataBinding.Endpoint());
}

// The desktop's proxy serves the call when the user chose a proxy and the desktop has one that
// does not exempt the host. Computed afresh for every call, so switching the proxy off in the
// network settings takes effect at once.
podrix::SoapProxy CPodrixMessage::ProxyFor(const std::string& endpoint) {
    podrix::SoapProxy proxy;
    // Cleared first, so after any direct outcome m_ProxyAddress is empty; it keeps only a desktop
    // address that was actually considered. ProxyFor takes no lock, and callers hold m_callMutex.
    m_ProxyAddress.clear();
    if (m_ProxyFlag == 0) return proxy;
    podrix::platform::SystemProxy system = m_env.systemProxy(IsSecure(endpoint));
    if (!system.enabled) return proxy;
    if (podrix::platform::BypassesProxy(HostOf(endpoint), system.bypass)) return proxy;
    m_ProxyAddress = system.server;
    int port = 0;
    std::string host;
    if (!SplitProxyAddress(m_ProxyAddress, host, port)) {
        LogMajor("Proxy address [%s] is not host:port; calling without proxy",
                 m_ProxyAddress.c_str());
        return proxy;
    }
    proxy.host = host;
    proxy.port = port;
    // A user name from proxy.dat overrides the desktop's credentials together with its password.
    // An empty name falls back to the system user and password.
    if (!m_ProxyUserName.empty()) {
        proxy.user = m_ProxyUserName;
        proxy.password = m_ProxyPassword;
    } else {
        proxy.user = system.user;
        proxy.password = system.password;
    }
    return proxy;
}

// No lock here even though it changes the proxy state and the data binding. The proxy is computed
// afresh each time, and the log line is written only when it differs from the one the binding
// holds.
void CPodrixMessage::PrepareCall() {
    podrix::SoapProxy proxy = ProxyFor(m_dataBinding.Endpoint());
    if (proxy != m_dataBinding.Proxy()) {
        if (proxy.host.empty()) {
            LogInfo("Data calls go without proxy");
        } else {
            LogInfo("Data calls go through proxy [%s:%d]%s", proxy.host.c_str(), proxy.port,
                    proxy.user.empty() ? "" : " with a user name");
        }
    }
    m_dataBinding.SetProxy(proxy);
}

bool CPodrixMessage::ReadSerialFromFile() {
    if (!m_env.storedDeviceSerial) return false;
    std::optional<std::string> stored = m_env.storedDeviceSerial();
    if (!stored) return false;
    std::string serial = *stored;
    // Trimming example: "  AB12\r\n" becomes "AB12". An all-blank text becomes empty, yet true is
    // still returned and the serial is replaced by the empty text.
    const char* blanks = " \t\r\n\v\f";
    size_t first = serial.find_first_not_of(blanks);
    serial = first == std::string::npos
                 ? std::string()
                 : serial.substr(first, serial.find_last_not_of(blanks) - first + 1);
    LogInfo("@GetSerialNum = %s", serial.c_str());
    // The conversion is lossy: characters the code page cannot map do not make the read fail.
    m_DeviceSerial = podrix::CodePageToWideLossy(serial);
    return true;
}

bool CPodrixMessage::GetSerialNum() {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return ReadSerialFromFile();
}

void CPodrixMessage::SetDeviceSerial(const podrix::WideString& serial) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_DeviceSerial = serial;
}

podrix::WideString CPodrixMessage::DeviceSerial() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return m_DeviceSerial;
}

void CPodrixMessage::SetModelType(int modelType) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_ModelType = modelType;
}

int CPodrixMessage::ModelType() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return m_ModelType;
}

podrix::RequestHeader CPodrixMessage::HeaderFor(int modelType) {
    // Sets m_ModelType without a lock; GetServerURL calls it while holding m_callMutex.
    m_ModelType = modelType;
    podrix::RequestHeader header;
    header.sequenceId = podrix::CodePageToWideLossy(podrix::TimeStamp14());
    header.deviceSerial = m_DeviceSerial;
    header.modelType = modelType;
    return header;
}

podrix::RequestHeader CPodrixMessage::Completed(podrix::RequestHeader header) const {
    // Only empty fields are filled, so a caller's own sequence id or serial is kept.
    if (header.sequenceId.empty()) {
        header.sequenceId = podrix::CodePageToWideLossy(podrix::TimeStamp14());
    }
    if (header.deviceSerial.empty()) header.deviceSerial = m_DeviceSerial;
    return header;
}

// Encrypts `plaintext` under the device serial and calls the data binding. A log upload
// carries two logs of up to 60 MB each, so the plaintext becomes the ciphertext in place and the
// Base64 text is written straight into the request: at most the ciphertext and the request
// exist at once. Returns 0 with the answer, kResultUnsendableText when the serial cannot make a
// key, or the runtime's code of the failed call.
int CPodrixMessage::CallData(std::string plaintext, std::u16string& response) {
    // The response is cleared and the flag reset first, so every failure leaves an empty response
    // and, except for a transport failure, a false flag.
    response.clear();
    m_lastCallUnreachable = false;
    std::string why;
    std::optional<std::string> keySerial = podrix::MakeKeySerial(m_DeviceSerial, &why);
    // The serial must yield a key serial of the exact length; otherwise nothing is sent.
    if (!keySerial || !EncryptInPlace(*keySerial, plaintext)) return podrix::kResultUnsendableText;
    std::string in0 = WrapperText(*keySerial, plaintext);
    // Freed before the network call, so the ciphertext and the request text are not both held
    // while the call waits for the server.
    Release(plaintext);
    std::string out;
    int rc = m_dataBinding.Service(std::move(in0), out);
    // Only a failed call can be marked unreachable; refusals are decided by the caller from the
    // answer text.
    m_lastCallUnreachable = rc != 0 && m_dataBinding.LastCallUnreachable();
    if (rc != 0) {
        LogMajor("Call to [%s] failed, %s", podrix::UrlForLog(m_dataBinding.Endpoint()).c_str(),
                 m_dataBinding.LastError().c_str());
        return rc;
    }
    response = podrix::Utf8ToWide(out);
    return 0;
}

int CPodrixMessage::SendDocument(const std::optional<std::u16string>& document,
                                 std::u16string& response) {
    // A missing document or one with no plaintext form counts as unsendable, the same code as a
    // failed key.
    if (!document) return podrix::kResultUnsendableText;
    std::optional<std::string> plaintext = podrix::RequestPlaintext(*document);
    if (!plaintext) return podrix::kResultUnsendableText;
    return CallData(std::move(*plaintext), response);
}

int CPodrixMessage::GetServerURL(int modelType, std::string& url) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@GetServerURL");
    m_lastCallUnreachable = false;
    // An unsupported model returns 0, not -1, and nothing goes on the wire.
    if (podrix::DeviceTypeName(podrix::Command::kServerURL, modelType) == nullptr) {
        LogMajor("GetServerURL: model type %d is not served", modelType);
        return 0;
    }
    podrix::ServerURLRequest request;
    request.header = HeaderFor(modelType);
    std::optional<std::u16string> document = podrix::BuildServerURLRequest(request);
    if (!document) return 0;

    // The proxy is chosen for the lookup endpoint, whose scheme and host may differ from the data
    // endpoint's. The data binding's proxy is left untouched.
    m_lookupBinding.SetProxy(ProxyFor(m_lookupBinding.Endpoint()));
    std::string out;
    int rc = m_lookupBinding.Service(podrix::WideToUtf8(*document), out);
    m_lastCallUnreachable = rc != 0 && m_lookupBinding.LastCallUnreachable();
    if (rc != 0) {
        LogMajor("GetServerURL Soap FAIL");
        LogMajor("Call to [%s] failed, %s", podrix::UrlForLog(m_lookupBinding.Endpoint()).c_str(),
                 m_lookupBinding.LastError().c_str());
        // Transport failure and an unreadable answer give -1. A server refusal or an unusable
        // address gives 0, and `url` is written only on 1.
        return -1;
    }
    podrix::ServerURLResponse response;
    if (!podrix::ReadServerURLResponse(podrix::Utf8ToWide(out), response)) {
        LogMajor("GetServerURL Soap FAIL: the answer is not a ServerURL response");
        return -1;
    }
    if (response.resultCode != 0) {
        LogMajor("IResultCode [%d]", response.resultCode);
        return 0;
    }
    // The narrowing is lossy, so the IsServiceUrl check runs on the converted text rather than on
    // the wide answer.
    std::string address = podrix::WideToCodePageLossy(response.url);
    LogInfo("The ServerURL is [%s]", address.c_str());
    if (!podrix::IsServiceUrl(address)) {
        LogMajor("The ServerURL is not an http or https address; not used");
        return 0;
    }
    url = address;
    return 1;
}

// ---- What the server told ----

int CPodrixMessage::TimeZone() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    // The default offset is 8 until SetTimeZone or a bind check changes it.
    return m_TimeZone;
}

std::string CPodrixMessage::TimeZoneText() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return m_TimeZoneText;
}

void CPodrixMessage::SetTimeZone(int offset, const std::string& continentKey) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_TimeZone = offset;
    m_TimeZoneText = continentKey;
}

bool CPodrixMessage::ServerSettingsFlag() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    // Any nonzero value of the stored byte counts as set.
    return m_ServerSettings != 0;
}

podrix::LastUploadTexts CPodrixMessage::LastUpload() const {
    std::lock_guard<std::mutex> lock(m_callMutex);
    return m_LastUpload;
}

podrix::RuleEntry CPodrixMessage::SavedRule() const {
    // The rules use their own mutex, so this copy does not wait for a running call that holds
    // m_callMutex.
    std::lock_guard<std::mutex> lock(m_ruleMutex);
    return m_SavedRule;
}

std::vector<podrix::ActiveRule> CPodrixMessage::ActiveRules() const {
    std::lock_guard<std::mutex> lock(m_ruleMutex);
    return m_ActiveRules;
}
