// Account operations: verification code, registration, binding.
#include "foundation/codepage.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "net/message/podrix_message.h"
#include "net/wire/commands.h"

using podrix::LogInfo;
using podrix::LogMajor;

namespace {

// Cuts a server message to kMessageBufferChars UTF-16 units; substr returns the whole string when
// it is shorter.
podrix::WideString Bounded(const std::u16string& message) {
    return message.substr(0, podrix::kMessageBufferChars);
}

}  // namespace

int CPodrixMessage::sendAthenCode(int modelType, const podrix::WideString& userName,
                                  const podrix::WideString& mobile, podrix::WideString& message) {
    // Held for the whole exchange, so calls on this object that take m_callMutex never overlap.
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@sendAthenCode");
    // Models with no device type name for this command are refused before anything is built or
    // sent.
    if (podrix::DeviceTypeName(podrix::Command::kVerification, modelType) == nullptr) {
        LogMajor("@sendAthenCode FAIL: model type %d is not supported; nothing sent", modelType);
        return -1;
    }
    podrix::VerificationRequest request;
    request.header = HeaderFor(modelType);
    request.userName = userName;
    request.mobile = mobile;
    PrepareCall();
    std::u16string answer;
    int rc = SendDocument(podrix::BuildVerificationRequest(request), answer);
    // kResultUnsendableText is passed back unchanged and without the FAIL line, so the caller can
    // tell text that could not be sent apart from a failed exchange.
    if (rc == podrix::kResultUnsendableText) return rc;
    podrix::BasicResponse response;
    // A transport error and an answer that does not parse both give -1; otherwise the server's
    // result code is returned, and that code may itself be nonzero.
    if (rc != 0 || !podrix::ReadVerificationResponse(answer, response)) {
        LogMajor("@sendAthenCode FAIL");
        return -1;
    }
    // message is written only here, so on every failure path the caller's value stays as it was.
    message = Bounded(response.message);
    LogInfo("sendAthenCode result [%d]", response.resultCode);
    return response.resultCode;
}

int CPodrixMessage::OnRegistUsr(int modelType, const podrix::WideString& userName,
                                const podrix::WideString& mobile,
                                const podrix::WideString& authCode, podrix::WideString& message) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@CPodrixMessage::OnRegistUsr");
    if (podrix::DeviceTypeName(podrix::Command::kRegistration, modelType) == nullptr) {
        LogMajor("@OnRegistUsr FAIL: model type %d is not supported; nothing sent", modelType);
        return -1;
    }
    podrix::RegistrationRequest request;
    request.header = HeaderFor(modelType);
    request.userName = userName;
    request.mobile = mobile;
    request.authCode = authCode;
    PrepareCall();
    std::u16string answer;
    int rc = SendDocument(podrix::BuildRegistrationRequest(request), answer);
    if (rc == podrix::kResultUnsendableText) return rc;
    podrix::BasicResponse response;
    if (rc != 0 || !podrix::ReadRegistrationResponse(answer, response)) {
        LogMajor("@OnRegistUsr FAIL");
        return -1;
    }
    message = Bounded(response.message);
    return response.resultCode;
}

int CPodrixMessage::OnBindUsr(int modelType, const podrix::WideString& userName,
                              const podrix::WideString& password, const podrix::WideString& flag,
                              podrix::WideString& message, podrix::RuleEntry& rule) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@CPodrixMessage::OnBindUsr");
    if (podrix::DeviceTypeName(podrix::Command::kBinding, modelType) == nullptr) {
        LogMajor("@OnBindUsr FAIL: model type %d is not supported; nothing sent", modelType);
        return -1;
    }
    podrix::BindingRequest request;
    request.header = HeaderFor(modelType);
    request.userName = userName;
    request.password = password;
    request.flag = flag;
    // WideForLog turns the serial into code-page text for the log line.
    LogInfo("DeviceSerial = [%s]", podrix::WideForLog(m_DeviceSerial).c_str());
    PrepareCall();
    std::u16string answer;
    int rc = SendDocument(podrix::BuildBindingRequest(request), answer);
    if (rc == podrix::kResultUnsendableText) return rc;
    podrix::BindingResponse response;
    if (rc != 0 || !podrix::ReadBindingResponse(answer, response)) {
        LogMajor("@OnBindUsr FAIL");
        return -1;
    }
    // Reset on every parsed answer, so the caller never keeps the values it passed in, even when
    // the answer has no rule or its rule is rejected.
    rule = podrix::RuleEntry();
    if (!response.addtionrule.empty()) {
        std::string why;
        if (podrix::ReadRuleText(response.addtionrule, rule, &why)) {
            // m_Text is filled only when the rule text was accepted.
            rule.m_Text = podrix::WideToCodePageLossy(response.addtionrule);
        } else {
            // A rejected rule is logged with the reader's reason but does not fail the binding;
            // the server's result code is still returned.
            LogMajor("Rule [%s] of the account not taken: %s",
                     podrix::WideForLog(response.addtionrule).c_str(), why.c_str());
        }
    }
    message = Bounded(response.message);
    LogInfo("OnBindUsr result [%d]", response.resultCode);
    return response.resultCode;
}
