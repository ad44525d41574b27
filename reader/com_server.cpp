/*
 * Builds the reader's BindingQuery document and runs the reader's two server calls over a lookup
 * binding and a data binding that share one connection and one proxy choice.
 * BuildReaderBindingQuery converts the query's texts to wide text, fills the shared builder's
 * request and swaps its single DeviceSerial placeholder for the older serial. GetServerURL finds
 * the data address, SetDataEndpoint points the data binding at it, and BindCheck encrypts the
 * document, sends it there and reads the answer. Each call first passes TakeStepTime, which, once
 * StartServerStep has run, cuts both bindings' time-outs to what is left of one shared budget.
 */
#include "reader/com_server.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/codepage.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "net/wire/commands.h"
#include "net/wire/xml_document.h"
#include "reader/reader_log.h"

namespace podrix::reader {
namespace {

// A call of the server step is not started with less time than this left: it could not get an
// answer in it.
constexpr std::int64_t kLeastCallMs = 100;

// Used for the answer's texts, which BindCheck copies into ReaderBindAnswer.
std::string Narrow(const std::u16string& wide) {
    return WideToCodePageLossy(wide);
}

}  // namespace

std::optional<std::u16string> BuildReaderBindingQuery(const ReaderBindQuery& query,
                                                      std::string* error) {
    // These conversions return nullopt for text that does not convert, and any one failure stops
    // the build before a request is made.
    std::optional<WideString> sequence = CodePageToWide(query.sequenceId);
    std::optional<WideString> machineSerial = CodePageToWide(query.machineSerial);
    std::optional<WideString> deviceSerial = CodePageToWide(query.deviceSerial);
    if (!sequence || !machineSerial || !deviceSerial) {
        if (error) *error = "a serial or the time stamp is not text of the code page";
        return std::nullopt;
    }
    BindingQueryRequest request;
    request.header.sequenceId = *sequence;
    request.header.deviceSerial = *deviceSerial;
    request.header.modelType = query.modelType;
    request.timeZone = 8;
    request.goalStepNum = query.goal;
    request.weight = query.weight;
    request.stepWidth = query.stride;
    // A failure of the builder leaves its own reason in the same error.
    std::optional<std::u16string> document = BuildBindingQueryRequest(request, error);
    if (!document) return std::nullopt;
    // The shared builder writes the main program's "NULL"; the reader sends the older serial in
    // its place, written the way the document writes every element.
    const std::u16string placeholder = u"<DeviceSerial>NULL</DeviceSerial>\r\n";
    size_t at = document->find(placeholder);
    // Exactly one placeholder must be found: none or a second one means the layout is not the
    // expected one, and replacing anyway could put the serial into the wrong element.
    if (at == std::u16string::npos || document->find(placeholder, at + 1) != std::u16string::npos) {
        if (error) *error = "unexpected BindingQuery layout";
        return std::nullopt;
    }
    // An empty serial takes the self-closing form; otherwise the text is escaped, so a serial
    // holding "<" or "&" cannot break the document.
    std::u16string element =
        machineSerial->empty()
            ? std::u16string(u"<DeviceSerial/>\r\n")
            : u"<DeviceSerial>" + EscapeXmlText(*machineSerial) + u"</DeviceSerial>\r\n";
    document->replace(at, placeholder.size(), element);
    return document;
}

// A maxResponseBytes of 0 means the binding's default limit.
ReaderServer::ReaderServer(CPodrixMessage::Environment environment)
    : m_message(environment),
      m_dataBinding(SoapBindingKind::Data, environment.timeouts,
                    environment.maxResponseBytes != 0 ? environment.maxResponseBytes
                                                      : SoapBinding::DefaultMaxResponseBytes()),
      m_timeouts(environment.timeouts) {
    // Loaded once here; BindCheck later copies the lookup's current proxy to the data binding.
    m_message.LoadProxySettings();
    // The address lookup and the bind check of a reading go over one connection.
    m_message.ShareConnection(m_dataBinding);
}

void ReaderServer::StartServerStep() {
    // At least 1 ms, so a zero or negative ioMs still gives a step with an end; at tick 5000 with
    // ioMs 3000, m_stepEnd becomes 8000.
    m_stepEnd = Clock::Instance().TickMs() + std::max(m_timeouts.ioMs, 1);
}

bool ReaderServer::StepTimeLeft() const {
    // True while no step was started (m_stepEnd is -1); with an end of 8000 at tick 7950 only 50
    // ms remain, below kLeastCallMs, so false.
    return m_stepEnd < 0 || m_stepEnd - Clock::Instance().TickMs() >= kLeastCallMs;
}

bool ReaderServer::TakeStepTime(const char* call) {
    // Starts from the configured time-outs on every call, so one call's shortened values never
    // carry over to the next call.
    SoapTimeouts timeouts = m_timeouts;
    if (m_stepEnd >= 0) {
        const std::int64_t left = m_stepEnd - Clock::Instance().TickMs();
        if (left < kLeastCallMs) {
            LogMajor("%s not sent: the server step has used its %d ms", call, m_timeouts.ioMs);
            // Marked unreachable so that callers treat a spent budget like a time-out.
            m_lastUnreachable = true;
            return false;
        }
        // The remaining time, capped at the configured ioMs: at tick 6000 with an end of 8000 and
        // ioMs 3000, the call gets 2000 ms of I/O and at most 2000 ms to connect.
        const int leftMs = static_cast<int>(std::min<std::int64_t>(left, m_timeouts.ioMs));
        timeouts.ioMs = leftMs;
        timeouts.connectMs = std::min(timeouts.connectMs, leftMs);
    }
    // Both bindings are set because GetServerURL goes through the messaging object and BindCheck
    // through the data binding.
    m_message.SetTimeouts(timeouts);
    m_dataBinding.SetTimeouts(timeouts);
    return true;
}

int ReaderServer::GetServerURL(int modelType, const std::string& deviceSerial, std::string& url) {
    if (!TakeStepTime("GetServerURL")) return -1;
    m_message.SetDeviceSerial(CodePageToWideLossy(deviceSerial));
    const int result = m_message.GetServerURL(modelType, url);
    // Only a negative result can count as unreachable; a refusal (0) or a success clears the flag.
    m_lastUnreachable = result < 0 && m_message.LastCallUnreachable();
    return result;
}

bool ReaderServer::SetDataEndpoint(const std::string& url) {
    return m_dataBinding.SetEndpoint(url);
}

// Weight, stride and goal are zeroed first, so every early return leaves them at 0.
int ReaderServer::BindCheck(const ReaderBindQuery& query, ReaderBindAnswer& answer) {
    LogInfo("@encodeUserCheck");
    m_lastUnreachable = false;
    answer.weight = 0;
    answer.stride = 0;
    answer.goal = 0;
    std::string error;
    std::optional<std::u16string> document = BuildReaderBindingQuery(query, &error);
    std::optional<std::string> plaintext;
    // The plaintext is only logged; a failure to make it still stops the send, and the encryption
    // works on the document itself, keyed by the older serial.
    if (document) plaintext = RequestPlaintext(*document, &error);
    std::optional<std::u16string> wrapper;
    if (plaintext) {
        LogInfo("AESCihperBefore [%s]", plaintext->c_str());
        wrapper = EncryptRequest(*document, CodePageToWideLossy(query.machineSerial), &error);
    }
    if (!wrapper) {
        LogMajor("bindCheck request not sent: %s", error.c_str());
        return -1;
    }
    // Taken only once the request is ready, so a build failure neither spends budget nor sets
    // m_lastUnreachable.
    if (!TakeStepTime("bindCheck")) return -1;
    // The data call goes through the same proxy the lookup ended up with.
    m_dataBinding.SetProxy(m_message.CurrentProxy());
    std::string out;
    // The request is sent as UTF-8 and the answer is read back from UTF-8.
    int soap = m_dataBinding.Service(WideToUtf8(*wrapper), out);
    m_lastUnreachable = soap != 0 && m_dataBinding.LastCallUnreachable();
    if (soap != 0) {
        LogMajor("bindCheck Soap FAIL");
        LogMajor("bindCheck to [%s]: %s", m_dataBinding.Endpoint().c_str(),
                 m_dataBinding.LastError().c_str());
        return -1;
    }
    BindingQueryResponse response;
    if (!ReadBindingQueryResponse(Utf8ToWide(out), response)) {
        LogMajor("bindCheck answer unreadable");
        return -1;
    }
    LogInfo("ResultCode [%d]", response.resultCode);
    // A nonzero ResultCode is returned as it is, before any answer field is filled.
    if (response.resultCode != 0) {
        LogCp(TRVX::Info, "用户信息：体重[%d],步幅[%d],目标[%d]", answer.weight, answer.stride,
              answer.goal);
        return response.resultCode;
    }
    LogCp(TRVX::Info, "用户时区信息：%d", response.timeZone);
    answer.userName = Narrow(response.userName);
    LogInfo("UserName: [%s]", answer.userName.c_str());
    LogCp(TRVX::Info, "用户服务信息：体重[%d],步幅[%d],目标[%d]", response.weight,
          response.stepWidth, response.goalStepNum);
    answer.weight = response.weight;
    answer.stride = response.stepWidth;
    answer.goal = response.goalStepNum;
    answer.lastDayID = response.lastDayId;
    answer.lastHourID = response.lastHourId;
    answer.lastUploadDate = Narrow(response.lastUploadDate);
    answer.timeStamp = Narrow(response.timeStamp);
    answer.initDate = Narrow(response.initDate);
    // A bad or empty InitDate is only logged, and the check goes on.
    if (answer.initDate.size() != 14) {
        LogCp(TRVX::Info, "服务器间错误：[%s]", answer.initDate.c_str());
    }
    // Unlike InitDate, a TimeStamp that is not 14 characters fails the check with -1.
    if (answer.timeStamp.size() != 14) {
        LogCp(TRVX::Major, "服务器间错误：[%s]", answer.timeStamp.c_str());
        return -1;
    }
    LogCp(TRVX::Info, "用户上传时间：[%s],服务器时间：[%s]", answer.lastUploadDate.c_str(),
          answer.timeStamp.c_str());
    return 0;
}

}  // namespace podrix::reader
