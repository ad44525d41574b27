// Settings sync, the morning/evening rule, the time zone and the competition rules.
#include "foundation/codepage.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "net/message/podrix_message.h"
#include "net/wire/commands.h"

using podrix::LogInfo;
using podrix::LogMajor;

// Holds m_callMutex for the whole call. An unsupported model type returns -1 without sending.
// kResultUnsendableText passes through unchanged. A transport or parse failure gives -1; otherwise
// the server's resultCode is returned.
int CPodrixMessage::OnSynchronized(int modelType, int goal, int weight, int stride) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@OnSynchronized");
    if (podrix::DeviceTypeName(podrix::Command::kSynchronized, modelType) == nullptr) {
        LogMajor("@OnSynchronized FAIL: model type %d is not supported; nothing sent", modelType);
        return -1;
    }
    podrix::SynchronizedRequest request;
    request.header = HeaderFor(modelType);
    request.goalStepNum = goal;
    request.weight = weight;
    request.stepWidth = stride;
    PrepareCall();
    std::u16string answer;
    int rc = SendDocument(podrix::BuildSynchronizedRequest(request), answer);
    // This is returned as is, so callers can tell text that could not be sent from a failed call
    // (-1).
    if (rc == podrix::kResultUnsendableText) return rc;
    podrix::BasicResponse response;
    if (rc != 0 || !podrix::ReadSynchronizedResponse(answer, response)) {
        LogMajor("@OnSynchronized FAIL");
        return -1;
    }
    LogInfo("OnSynchronized result [%d]", response.resultCode);
    return response.resultCode;
}

// This command's log lines have always said "setTimeZone"; support searches the uploaded logs
// for them as they are, so they stay.
bool CPodrixMessage::SetAddtionRule(const podrix::RequestHeader& header,
                                    const podrix::WideString& rule) {
    // Success only when the answer parses and its resultCode is exactly the text "0000". A
    // transport failure, an unreadable answer and any other code all return false, each with its
    // own log line.
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@SetAddtionRule");
    podrix::AddtionRuleRequest request;
    request.header = Completed(header);
    request.rule = rule;
    PrepareCall();
    std::u16string answer;
    int rc = SendDocument(podrix::BuildAddtionRuleRequest(request), answer);
    if (rc == podrix::kResultUnsendableText) return false;
    if (rc != 0) {
        LogMajor("@setTimeZone FAIL");
        return false;
    }
    podrix::AddtionRuleResponse response;
    if (!podrix::ReadAddtionRuleResponse(answer, response)) {
        LogMajor("@setTimeZone = FAILED,Message = %s", "the answer is not an AddtionRule response");
        return false;
    }
    // Here the result code is text, unlike the integer codes of the other commands, so "0" or "
    // 0000" counts as a failure.
    if (response.resultCode == u"0000") {
        LogInfo("@setTimeZone = SUCCESS");
        return true;
    }
    LogMajor("@setTimeZone = FAILED,Message = %s", podrix::WideForLog(response.message).c_str());
    return false;
}

bool CPodrixMessage::setTimeZone(const podrix::RequestHeader& header,
                                 const podrix::WideString& timeZone) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@setTimeZone");
    podrix::SetTimezoneRequest request;
    request.header = Completed(header);
    request.timezone = timeZone;
    // No proxy step: the settings of the previous call stay in force.
    std::u16string answer;
    int rc = SendDocument(podrix::BuildSetTimezoneRequest(request), answer);
    // Unsendable text returns false without a log line; other failures are logged below.
    if (rc == podrix::kResultUnsendableText) return false;
    if (rc != 0) {
        LogMajor("@setTimeZone FAIL");
        return false;
    }
    podrix::SetTimezoneResponse response;
    // An unreadable answer and a code other than "0000" share one log line; only success logs the
    // code.
    if (!podrix::ReadSetTimezoneResponse(answer, response) || response.resultCode != u"0000") {
        LogMajor("@setTimeZone = FAILED");
        return false;
    }
    LogInfo("@setTimeZone = SUCCESS resultcode =%s",
            podrix::WideForLog(response.resultCode).c_str());
    return true;
}

// Fetches the saved rule and the active rules, parses each, and publishes the result under
// m_ruleMutex. It returns false only on sending or parse failure of the answer itself; bad rule
// texts are logged and skipped.
bool CPodrixMessage::GetActiveRule(const podrix::RequestHeader& header) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    LogInfo("@GetActiveRule");
    podrix::GetCompetitionRuleRequest request;
    request.header = Completed(header);
    PrepareCall();
    std::u16string answer;
    int rc = SendDocument(podrix::BuildGetCompetitionRuleRequest(request), answer);
    if (rc == podrix::kResultUnsendableText) return false;
    podrix::GetCompetitionRuleResponse response;
    if (rc != 0 || !podrix::ReadGetCompetitionRuleResponse(answer, response)) {
        LogMajor("@GetActiveRule FAIL");
        return false;
    }

    // Starts from the stored rule, so an answer with no saved rule stores the current one back.
    podrix::RuleEntry saved = SavedRule();
    if (!response.savedRule.empty()) {
        std::string why;
        if (podrix::ReadRuleText(response.savedRule, saved, &why)) {
            // m_Text is set only after a successful parse, and keeps the server's text in
            // code-page form beside the parsed fields.
            saved.m_Text = podrix::WideToCodePageLossy(response.savedRule);
        } else {
            LogMajor("Saved rule [%s] not taken: %s",
                     podrix::WideForLog(response.savedRule).c_str(), why.c_str());
        }
    }
    std::vector<podrix::ActiveRule> active;
    // A rule whose text does not parse is dropped, and the rest are kept. For example, 3 rules
    // with one bad one publish 2.
    for (const podrix::CompetitionRule& rule : response.activeRules) {
        podrix::ActiveRule entry;
        entry.m_Name = podrix::WideToCodePageLossy(rule.name);
        std::string why;
        if (!podrix::ReadRuleText(rule.rule, entry.m_Rule, &why)) {
            LogMajor("Active rule [%s] skipped, its rule [%s] %s", entry.m_Name.c_str(),
                     podrix::WideForLog(rule.rule).c_str(), why.c_str());
            continue;
        }
        entry.m_Rule.m_Text = podrix::WideToCodePageLossy(rule.rule);
        active.push_back(std::move(entry));
    }
    {
        // Both are replaced in one step, after all parsing is done, so the lock covers only the
        // two moves.
        std::lock_guard<std::mutex> rules(m_ruleMutex);
        m_SavedRule = std::move(saved);
        m_ActiveRules = std::move(active);
    }
    LogInfo("@GetActiveRule = SUCCESS");
    return true;
}
