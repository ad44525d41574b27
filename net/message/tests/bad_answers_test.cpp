// Every operation against every kind of broken server: the failure result within the time-out,
// and nothing changed in the caller's record beyond what a failed call may change.
#include "net/message/tests/message_fixture.h"

namespace podrix::testing {
namespace {

// The time-out given to each connected messaging object, so a bad answer that stalls ends each
// case quickly.
constexpr int kShortTimeoutMs = 250;

// Non-zero settings and one day and one hour entry, so SameRecord notices settings being reset or
// lists being cleared or grown.
DeviceRecord UploadRecord() {
    DeviceRecord r;
    r.m_DeviceSerial = "0123456789ABCDEF";
    r.m_TypeCode = 2;
    r.m_UserURL = "http://before/";
    r.m_Weight = 70;
    r.m_StepWidth = 71;
    r.m_GoalStepNum = 8000;
    r.m_LastDayID = 5;
    r.m_UserName = "walker";
    PedDayInfo d;
    d.m_Time = "20240305";
    r.m_DayList = {d};
    PedHourInfo h;
    h.m_HourKey = "2024030509";
    r.m_HourList = {h};
    return r;
}

// Compares the fields a failed call could touch, but the day and hour lists only by size, not by
// content. Serial and type code are not compared.
bool SameRecord(const DeviceRecord& a, const DeviceRecord& b) {
    return a.m_UserName == b.m_UserName && a.m_Weight == b.m_Weight && a.m_UserURL == b.m_UserURL &&
           a.m_GoalStepNum == b.m_GoalStepNum && a.m_StepWidth == b.m_StepWidth &&
           a.m_LastDayID == b.m_LastDayID && a.m_LastHourID == b.m_LastHourID &&
           a.m_LastUploadDate == b.m_LastUploadDate && a.m_TimeStamp == b.m_TimeStamp &&
           a.m_UpdateUrl == b.m_UpdateUrl && a.m_DayList.size() == b.m_DayList.size() &&
           a.m_HourList.size() == b.m_HourList.size();
}

// Built positionally in Operations: name, command, check, then the two flags. Entries that leave
// the flags out get lookup false and needsResultCode true.
struct Operation {
    const char* name;
    const char* command;
    // Runs the operation; true when it reported failure and changed nothing it must not.
    std::function<bool(CPodrixMessage&)> failsCleanly;
    bool lookup = false;
    bool needsResultCode = true;  // GetCompetitionRule answers have none
};

std::vector<Operation> Operations() {
    return {
        {"GetServerURL", "ServerURL",
         [](CPodrixMessage& m) {
             std::string url = "kept";
             return m.GetServerURL(2, url) == -1 && url == "kept";
         },
         true},
        {"UploadData", "DataUpload",
         [](CPodrixMessage& m) {
             DeviceRecord r = UploadRecord();
             const DeviceRecord before = r;
             WideString text = u"kept";
             // UploadData reports failure with the string "ERROR" rather than -1. It must also
             // leave both the record and the text untouched.
             return m.UploadData(text, r) == "ERROR" && SameRecord(r, before) && text == u"kept";
         }},
        {"encodeUserCheck", "BindingQuery",
         [](CPodrixMessage& m) {
             DeviceRecord r = UploadRecord();
             // A failed bind check still clears weight, stride and goal. The expected record
             // therefore differs from the input in exactly those three fields.
             DeviceRecord expected = r;  // only the three server settings are zeroed
             expected.m_Weight = expected.m_StepWidth = expected.m_GoalStepNum = 0;
             std::string result = "kept";
             // The object's time zone must still read 8 afterwards, whatever the bad answer held.
             return m.encodeUserCheck(r, result, 2, "SN", "20240305091233") == -1 &&
                    SameRecord(r, expected) && result == "kept" && m.TimeZone() == 8;
         }},
        {"OnSynchronized", "Synchronized",
         [](CPodrixMessage& m) { return m.OnSynchronized(2, 10000, 60, 70) == -1; }},
        {"SetAddtionRule", "AddtionRule",
         [](CPodrixMessage& m) { return !m.SetAddtionRule({}, u"7#3000;19#3000"); }},
        {"setTimeZone", "SetTimezone",
         [](CPodrixMessage& m) { return !m.setTimeZone({}, u"Asia,+08"); }},
        {"GetActiveRule", "GetCompetitionRule",
         [](CPodrixMessage& m) { return !m.GetActiveRule({}) && m.ActiveRules().empty(); }, false,
         false},
        {"sendAthenCode", "Verification",
         [](CPodrixMessage& m) {
             WideString text = u"kept";
             return m.sendAthenCode(2, u"walker", u"138", text) == -1 && text == u"kept";
         }},
        {"OnRegistUsr", "Registration",
         [](CPodrixMessage& m) {
             WideString text = u"kept";
             return m.OnRegistUsr(2, u"walker", u"138", u"1", text) == -1 && text == u"kept";
         }},
        {"OnBindUsr", "Binding",
         [](CPodrixMessage& m) {
             WideString text = u"kept";
             // Non-default numbers and text, so a partial write of a rule from a bad answer would
             // show. Only m_Text and m_MorningStart are checked.
             RuleEntry rule{1, 2, 3, 4, 5, 6, "kept"};
             return m.OnBindUsr(2, u"walker", u"pw", u"0", text, rule) == -1 && text == u"kept" &&
                    rule.m_Text == "kept" && rule.m_MorningStart == 1;
         }},
        {"OnUploadLOG", "LogCommit", [](CPodrixMessage& m) { return !m.OnUploadLOG("SN", 2); }},
        {"AutoLogin", "LoginWeb",
         [](CPodrixMessage& m) {
             WideString text = u"kept";
             std::string url = "kept";
             m.SetModelType(2);
             return m.AutoLogin(0, text, url) == -1 && url == "kept" && text == u"kept";
         }},
    };
}

class BadAnswersTest : public MessageTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(BadAnswersTest, EachBadAnswerEndsInTheFailureResult) {
    const Operation& op = GetParam();
    for (const BadAnswer& bad : BadAnswers()) {
        // GetActiveRule clears needsResultCode because its answers carry none. A missing
        // ResultCode is therefore not a broken answer for it, and that case is skipped.
        if (!op.needsResultCode && std::string(bad.name) == "answer lacks ResultCode") continue;
        SCOPED_TRACE(bad.name);
        m_service.AnswerRaw(op.command, bad.reply);
        // A fresh object for each bad answer keeps one case's state from leaking into the next.
        auto message = Connected(kShortTimeoutMs);
        // Counted after Connected, so any requests made while connecting fall outside the
        // one-request check below.
        size_t before = m_service.Count();
        EXPECT_TRUE(op.failsCleanly(*message));
        // Exactly one more request: the operation did reach the service, neither skipping the call
        // nor retrying it.
        EXPECT_EQ(m_service.Count(), before + 1);  // it did ask
        EXPECT_EQ(m_service.Last().command, op.command);
    }
}

// Each instance is named from Operation::name. Google Test requires these names to be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, BadAnswersTest, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace podrix::testing
