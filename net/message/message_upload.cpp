// The data upload and the bind check.
#include <algorithm>

#include "foundation/codepage.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "net/message/podrix_message.h"
#include "net/message/upload_request.h"
#include "net/wire/commands.h"

using podrix::LogInfo;
using podrix::LogMajor;
using podrix::LogUtf8;

namespace {

// Caps applied to the server's settings in KeepBindCheckAnswer. For example, a weight of 200 is
// kept as 160.
constexpr int kMaxServerWeight = 160;
constexpr int kMaxServerStride = 120;
constexpr int kMaxServerGoal = 30000;

// Cuts the message to kMessageBufferChars; a shorter message is kept whole.
podrix::WideString Bounded(const std::u16string& message) {
    return message.substr(0, podrix::kMessageBufferChars);
}

}  // namespace

// Returns kUploadError on any failure, kUploadNothingNew when there is nothing to send, or else
// the server's resultCode as decimal text. m_LastUpload.m_KivTime and m_ModelType are updated
// before anything is sent, so they stay updated on every failure path.
std::string CPodrixMessage::UploadData(podrix::WideString& message, podrix::DeviceRecord& record) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    m_lastCallUnreachable = false;
    std::string result = podrix::kUploadError;
    m_LastUpload.m_KivTime = record.m_InitInfo.m_InitDateTime;
    m_ModelType = record.m_TypeCode;
    LogInfo("LastDayPackage:%d,LastHourPackage:%d", record.m_LastDayID, record.m_LastHourID);

    podrix::DataUploadRequest request;
    std::string badDate;
    // Fills `request` from the record and m_LastUpload. It reports either nothing new to send or a
    // day date that is not valid, which it writes to badDate.
    const podrix::UploadAssembly assembly = podrix::AssembleUpload(
        record, podrix::CodePageToWideLossy(podrix::TimeStamp14()), m_LastUpload, request, badDate);
    if (assembly == podrix::UploadAssembly::kNothingToSend) {
        LogInfo("UploadData: %zu days, %zu hours; nothing new, nothing sent",
                record.m_DayList.size(), record.m_HourList.size());
        return podrix::kUploadNothingNew;
    }
    if (assembly == podrix::UploadAssembly::kBadDate) {
        LogMajor("UploadData: day date [%s] is not a valid date; nothing sent", badDate.c_str());
        return result;
    }

    PrepareCall();
    std::optional<std::u16string> document = podrix::BuildDataUploadRequest(request);
    // The counts are taken here because `request` is emptied next, so its day and hour lists are
    // not held alongside the document and the plaintext.
    const size_t daysSent = request.days.size();
    size_t hoursSent = 0;
    for (const auto& group : request.hourGroups) {
        for (const auto& slot : group.slots) hoursSent += slot.size();
    }
    request = podrix::DataUploadRequest{};
    if (!document) return result;
    std::optional<std::string> plaintext = podrix::RequestPlaintext(*document);
    document.reset();
    if (!plaintext) return result;
    // The document is most of a sync's log lines: whole only when asked for.
    if (podrix::kLogDocuments.Value() == "1") {
        LogInfo("DataOfHourandDay:\r\n%s", plaintext->c_str());
    } else {
        LogInfo("DataOfHourandDay: %zu days, %zu hours, %zu bytes", daysSent, hoursSent,
                plaintext->size());
    }
    LogInfo("@UploadData");

    std::u16string answer;
    int rc = CallData(std::move(*plaintext), answer);
    if (rc != 0) {
        LogMajor("@uploadData FAIL ,soapResult is [%d]", rc);
        return result;
    }
    podrix::DataUploadResponse response;
    if (!podrix::ReadDataUploadResponse(answer, response)) {
        LogMajor("@uploadData FAIL ,the answer is not a DataUpload response");
        return result;
    }
    // The user URL is stored only on result 0, while the message is taken from any answer that
    // parses.
    if (response.resultCode == 0) record.m_UserURL = podrix::WideToCodePageLossy(response.url);
    result = std::to_string(response.resultCode);
    message = Bounded(response.message);
    if (response.resultCode != 0) LogMajor("Result:[%d]", response.resultCode);

    LogInfo("UserWeigth:%s,UserGoalStepNum:%s,KivTime:%s", m_LastUpload.m_UserWeight.c_str(),
            m_LastUpload.m_UserGoalStepNum.c_str(), m_LastUpload.m_KivTime.c_str());
    LogInfo("User URL is '%s'", podrix::UrlForLog(record.m_UserURL).c_str());
    LogInfo("UploadData result '%s'", result.c_str());
    return result;
}

// Returns 0 without sending when the model type has no bind check, leaving the record untouched.
// Otherwise it returns CallBindCheck's failure code, the server's nonzero code, or
// KeepBindCheckAnswer's result.
int CPodrixMessage::encodeUserCheck(podrix::DeviceRecord& record, std::string& result,
                                    int modelType, const std::string& deviceSerial,
                                    const std::string& sequence) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@encodeUserCheck");
    m_lastCallUnreachable = false;
    if (podrix::DeviceTypeName(podrix::Command::kBindingQuery, modelType) == nullptr) {
        LogInfo("encodeUserCheck: model type %d has no bind check; nothing sent", modelType);
        return 0;
    }
    m_ModelType = modelType;
    const podrix::BindingQueryRequest request =
        BindCheckRequest(record, modelType, deviceSerial, sequence);
    // These are zeroed before the call, so they stay 0 on every failure. The nonzero-code log line
    // below therefore always prints zeros.
    record.m_Weight = 0;
    record.m_GoalStepNum = 0;
    record.m_StepWidth = 0;

    podrix::BindingQueryResponse response;
    if (int rc = CallBindCheck(request, response); rc != 0) return rc;
    LogInfo("ResultCode [%d]", response.resultCode);
    if (response.resultCode != 0) {
        LogUtf8(TRVX::Info, "用户信息：体重[%d],步幅[%d],目标[%d]", record.m_Weight,
                record.m_StepWidth, record.m_GoalStepNum);
        return response.resultCode;
    }
    return KeepBindCheckAnswer(response, record, result);
}

// Builds the header here rather than through HeaderFor, from the given sequence, serial and model
// type. Goal, weight and stride come from the record's init info.
podrix::BindingQueryRequest CPodrixMessage::BindCheckRequest(const podrix::DeviceRecord& record,
                                                             int modelType,
                                                             const std::string& deviceSerial,
                                                             const std::string& sequence) const {
    podrix::BindingQueryRequest request;
    request.header.sequenceId = podrix::CodePageToWideLossy(sequence);
    request.header.deviceSerial = podrix::CodePageToWideLossy(deviceSerial);
    request.header.modelType = modelType;
    // The time zone sent is always 8, not the stored m_TimeZone.
    request.timeZone = 8;
    request.goalStepNum = record.m_InitInfo.m_Goal;
    request.weight = record.m_InitInfo.m_Weight;
    request.stepWidth = record.m_InitInfo.m_Stride;
    return request;
}

// Returns 0 with `response` filled. It returns kResultUnsendableText when the document or
// plaintext cannot be built, or when CallData reports that code. Any other failure gives -1.
int CPodrixMessage::CallBindCheck(const podrix::BindingQueryRequest& request,
                                  podrix::BindingQueryResponse& response) {
    PrepareCall();
    ReadSerialFromFile();
    std::optional<std::u16string> document = podrix::BuildBindingQueryRequest(request);
    if (!document) return podrix::kResultUnsendableText;
    std::optional<std::string> plaintext = podrix::RequestPlaintext(*document);
    if (!plaintext) return podrix::kResultUnsendableText;
    // The full request text is logged on every call, not only when kLogDocuments asks for it.
    LogInfo("AESCihperBefore [%s]", plaintext->c_str());

    std::u16string answer;
    int rc = CallData(std::move(*plaintext), answer);
    if (rc == podrix::kResultUnsendableText) return rc;
    if (rc != 0) {
        LogMajor("bindCheck Soap FAIL");
        return -1;
    }
    // This is seeded with the stored text before the answer is read into the same object, so it
    // keeps the previous value unless reading overwrites it.
    response.timeZoneText = podrix::CodePageToWideLossy(m_TimeZoneText);
    if (!podrix::ReadBindingQueryResponse(answer, response)) {
        LogMajor("bindCheck Soap FAIL: the answer is not a BindingQuery response");
        return -1;
    }
    return 0;
}

int CPodrixMessage::KeepBindCheckAnswer(const podrix::BindingQueryResponse& response,
                                        podrix::DeviceRecord& record, std::string& result) {
    LogUtf8(TRVX::Info, "用户时区信息：%d", response.timeZone);
    const std::string userName = podrix::WideToCodePageLossy(response.userName);
    LogInfo("UserName: [%s]", userName.c_str());
    LogUtf8(TRVX::Info, "用户服务信息：体重[%d],步幅[%d],目标[%d]", response.weight,
            response.stepWidth, response.goalStepNum);
    // The settings apply only when all three values are nonzero. For example, weight 70, stride 0
    // and goal 8000 apply none of them, so the record keeps the zeros set by encodeUserCheck.
    const bool serverSettings =
        response.weight != 0 && response.stepWidth != 0 && response.goalStepNum != 0;
    // Only an upper bound is applied. For example, a goal of 50000 becomes 30000, while a negative
    // value passes unchanged.
    const int weight = std::min(response.weight, kMaxServerWeight);
    const int stride = std::min(response.stepWidth, kMaxServerStride);
    const int goal = std::min(response.goalStepNum, kMaxServerGoal);
    if (serverSettings) {
        LogUtf8(TRVX::Info, "用户信息：体重[%d],步幅[%d],目标[%d]", weight, stride, goal);
    }

    // A time stamp of another length means the answer cannot be trusted: nothing of it is kept
    // beyond the zeroed server settings.
    const std::string timeStamp = podrix::WideToCodePageLossy(response.timeStamp);
    // Checked before any member or record field changes, so a -1 here leaves everything as
    // encodeUserCheck left it.
    if (response.timeStamp.size() != 14) {
        LogUtf8(TRVX::Major, "服务器间错误：[%s]", podrix::WideToUtf8(response.timeStamp).c_str());
        return -1;
    }

    m_TimeZone = response.timeZone;
    m_TimeZoneText = podrix::WideToCodePageLossy(response.timeZoneText);
    record.m_UserName = userName;
    if (serverSettings) {
        record.m_Weight = weight;
        record.m_StepWidth = stride;
        record.m_GoalStepNum = goal;
        // This flag is only ever set here, never cleared.
        m_ServerSettings = 1;
    }
    record.m_LastDayID = response.lastDayId;
    record.m_LastHourID = response.lastHourId;
    record.m_LastUploadDate = podrix::WideToCodePageLossy(response.lastUploadDate);
    record.m_TimeStamp = timeStamp;
    // The caller gets the same 14-character time stamp that is stored in the record.
    result = timeStamp;
    record.m_UpdateUrl = podrix::WideToCodePageLossy(response.updateUrl);
    LogUtf8(TRVX::Info, "用户上传时间：[%s],服务器时间：[%s]",
            podrix::WideToUtf8(response.lastUploadDate).c_str(),
            podrix::WideToUtf8(response.timeStamp).c_str());
    return 0;
}
