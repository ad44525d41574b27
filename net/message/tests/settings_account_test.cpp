// Settings sync, rules, time zone, account operations and the web login.
#include <filesystem>

#include "net/message/tests/message_fixture.h"

namespace podrix::testing {
namespace {

std::string Basic(int code, const std::string& message = "m") {
    return "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion><ResultCode>" +
           std::to_string(code) + "</ResultCode><Message>" + message + "</Message></xml>";
}

TEST(RuleTextTest, ReadsTheSixNumbers) {
    struct Case {
        const char16_t* text;
        bool ok;
        RuleEntry expected;
    } cases[] = {
        {u"6,7,8#3000;18,19,20#4000", true, {6, 9, 3000, 18, 21, 4000, ""}},
        {u"7#3000;19#3000", true, {7, 8, 3000, 19, 20, 3000, ""}},
        {u"5,6,7,8#3000;18,19,20,21,22,23#4000;extra", true, {5, 9, 3000, 18, 24, 4000, ""}},
        {u"6#3000", false, {}},
        {u"6#3000;", false, {}},
        {u"6,7,8 3000;18#4000", false, {}},  // a part without "#"
        {u"#3000;18#4000", false, {}},
        {u"6#;18#4000", false, {}},
        {u"6,24#3000;18#4000", false, {}},
        {u"6,x#3000;18#4000", false, {}},
        {u"", false, {}},
    };
    for (const Case& c : cases) {
        RuleEntry rule{1, 2, 3, 4, 5, 6, "keep"};
        const RuleEntry before = rule;
        std::string why;
        EXPECT_EQ(ReadRuleText(c.text, rule, &why), c.ok) << WideToUtf8(c.text);
        if (c.ok) {
            EXPECT_TRUE(rule.SameNumbers(c.expected)) << WideToUtf8(c.text);
        } else {
            EXPECT_TRUE(rule.SameNumbers(before)) << WideToUtf8(c.text);
            EXPECT_FALSE(why.empty());
        }
        EXPECT_EQ(rule.m_Text, "keep");
    }
}

TEST_F(MessageTest, SynchronizedReturnsTheServerCodeUnchanged) {
    m_service.Answer("Synchronized", Basic(9999));
    auto message = Connected();
    EXPECT_EQ(message->OnSynchronized(5, 10000, 60, 70), 9999);
    ReceivedRequest r = m_service.Last();
    EXPECT_EQ(r.ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceType", "GoalStepNum", "Weight", "StepWidth"}));
    EXPECT_EQ(r.Text("DeviceType"), "QS542");
    EXPECT_EQ(r.Text("GoalStepNum"), "10000");
    EXPECT_EQ(r.Text("Weight"), "60");
    EXPECT_EQ(r.Text("StepWidth"), "70");
    EXPECT_EQ(message->OnSynchronized(7, 10000, 60, 70), -1);  // no such model: nothing sent
    EXPECT_EQ(m_service.Count(), 1u);
}

TEST_F(MessageTest, RuleAndTimeZoneSucceedOnlyOnTheText0000) {
    auto message = Connected();
    RequestHeader header;
    header.deviceSerial = u"SN-7";
    struct Case {
        const char* code;
        bool ok;
    } cases[] = {{"0000", true}, {"0", false}, {"0001", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        m_service.Answer("AddtionRule",
                         std::string("<xml><commond>AddtionRule</commond><ResultCode>") + c.code +
                             "</ResultCode><Message>m</Message></xml>");
        m_service.Answer("SetTimezone", std::string("<xml><ResultCode>") + c.code +
                                            "</ResultCode><Message>m</Message></xml>");
        EXPECT_EQ(message->SetAddtionRule(header, u"6,7,8#3000;18,19,20#4000"), c.ok);
        ReceivedRequest rule = m_service.Last();
        EXPECT_EQ(rule.ElementOrder(),
                  (std::vector<std::string>{"commond", "SequenceID", "ClientVersion",
                                            "DeviceSerial", "Rule"}));
        EXPECT_EQ(rule.Text("DeviceSerial"), "SN-7");
        EXPECT_EQ(rule.Text("Rule"), "6,7,8#3000;18,19,20#4000");
        EXPECT_EQ(message->setTimeZone(header, u"Asia,+08"), c.ok);
        EXPECT_EQ(m_service.Last().Text("Timezone"), "Asia,+08");
    }
}

TEST_F(MessageTest, ActiveRulesReplaceTheListAndKeepTheSavedRuleWhenEmpty) {
    auto message = Connected();
    RequestHeader header;
    m_service.Answer("GetCompetitionRule",
                     "<xml><SaveRule><ActiveRule>7#3000;19#3000</ActiveRule></SaveRule></xml>");
    ASSERT_TRUE(message->GetActiveRule(header));
    EXPECT_TRUE(message->SavedRule().SameNumbers({7, 8, 3000, 19, 20, 3000, ""}));
    EXPECT_EQ(m_service.Last().ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial"}));

    m_service.Answer(
        "GetCompetitionRule",
        "<xml><SaveRule><ActiveRule></ActiveRule></SaveRule>"
        "<Active><ActiveName>春季赛</ActiveName><ActiveRule>6,7,8#3000;18,19,20#4000</ActiveRule></"
        "Active>"
        "<Active><ActiveName>broken</ActiveName><ActiveRule>6,7,8;18#4000</ActiveRule></Active>"
        "<Active><ActiveName>B</ActiveName><ActiveRule>5#3000;23#4000</ActiveRule></Active></xml>");
    ASSERT_TRUE(message->GetActiveRule(header));
    EXPECT_TRUE(message->SavedRule().SameNumbers({7, 8, 3000, 19, 20, 3000, ""}));
    std::vector<ActiveRule> rules = message->ActiveRules();
    ASSERT_EQ(rules.size(), 2u);  // the broken one is left out
    EXPECT_EQ(CodePageToUtf8Lossy(rules[0].m_Name), "春季赛");
    EXPECT_TRUE(rules[0].m_Rule.SameNumbers({6, 9, 3000, 18, 21, 4000, ""}));
    EXPECT_EQ(rules[0].m_Rule.m_Text, "6,7,8#3000;18,19,20#4000");
    EXPECT_EQ(rules[1].m_Name, "B");

    // A failed request leaves both as they were.
    m_service.AnswerRaw("GetCompetitionRule", SoapFaultAnswer("down"));
    EXPECT_FALSE(message->GetActiveRule(header));
    EXPECT_EQ(message->ActiveRules().size(), 2u);
    EXPECT_TRUE(message->SavedRule().SameNumbers({7, 8, 3000, 19, 20, 3000, ""}));
}

TEST_F(MessageTest, AccountRequestsCarryTheirFieldsInTheServersOrder) {
    auto message = Connected();
    WideString text;
    m_service.Answer("Verification", Basic(0, "(0017)该用户名已被占用，请您重新填写用户名"));
    EXPECT_EQ(message->sendAthenCode(1, u"walker", u"13800000000", text), 0);
    EXPECT_EQ(WideToUtf8(text), "(0017)该用户名已被占用，请您重新填写用户名");
    ReceivedRequest v = m_service.Last();
    EXPECT_EQ(v.ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceType", "UserName", "Mobile"}));
    EXPECT_EQ(v.Text("Mobile"), "13800000000");

    m_service.Answer("Registration", Basic(2000));
    EXPECT_EQ(message->OnRegistUsr(1, u"步行者", u"13800000000", u"123456", text), 2000);
    ReceivedRequest reg = m_service.Last();
    EXPECT_EQ(reg.ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceType",
                                        "DeviceSerial", "UserName", "Mobile", "AuthCode"}));
    EXPECT_EQ(reg.Text("UserName"), "步行者");
    EXPECT_EQ(reg.Text("AuthCode"), "123456");

    // A character GBK cannot hold is refused before anything is sent.
    size_t before = m_service.Count();
    EXPECT_EQ(message->OnRegistUsr(1, u"walker\U0001F600", u"13800000000", u"1", text),
              kResultUnsendableText);
    EXPECT_EQ(m_service.Count(), before);
}

TEST_F(MessageTest, BindingFillsOrClearsTheRuleAndNeverLogsThePassword) {
    auto message = Connected();
    WideString text;
    RuleEntry rule{1, 2, 3, 4, 5, 6, "old"};
    m_service.Answer("Binding",
                     "<xml><SequenceID>1</SequenceID><addtionrule>6,7,8#3000;18,19,20#4000"
                     "</addtionrule><ServerVersion>2</ServerVersion><ResultCode>0</ResultCode>"
                     "<Message>ok</Message></xml>");
    EXPECT_EQ(message->OnBindUsr(2, u"walker", u"Secr3t-PW", u"3", text, rule), 0);
    EXPECT_TRUE(rule.SameNumbers({6, 9, 3000, 18, 21, 4000, ""}));
    ReceivedRequest b = m_service.Last();
    EXPECT_EQ(b.ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceType", "UserName", "Password", "Flag"}));
    EXPECT_EQ(b.Text("Password"), "Secr3t-PW");
    EXPECT_EQ(b.Text("Flag"), "3");

    m_service.Answer("Binding", Basic(3005));
    EXPECT_EQ(message->OnBindUsr(2, u"walker", u"Secr3t-PW", u"0", text, rule), 3005);
    EXPECT_TRUE(rule.SameNumbers({}));
    EXPECT_EQ(rule.m_Text, "");

    m_service.AnswerRaw("Binding", HttpReply{"", HttpReply::Mode::Close});
    EXPECT_EQ(message->OnBindUsr(2, u"walker", u"Secr3t-PW", u"0", text, rule), -1);

    std::string logs = Logged();
    EXPECT_NE(logs.find("@CPodrixMessage::OnBindUsr"), std::string::npos);
    EXPECT_NE(logs.find("DeviceSerial = [0123456789ABCDEF]"), std::string::npos);
    EXPECT_NE(logs.find("@OnBindUsr FAIL"), std::string::npos);
    EXPECT_EQ(logs.find("Secr3t-PW"), std::string::npos);
}

TEST_F(MessageTest, AutoLoginHandsOverTheAddress) {
    auto message = Connected();
    message->SetModelType(2);
    m_service.Answer("LoginWeb",
                     "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion>"
                     "<ResultCode>0</ResultCode><Message>ok</Message>"
                     "<Url>http://web.example/login?t=1</Url></xml>");
    WideString text;
    std::string url;
    EXPECT_EQ(message->AutoLogin(2, text, url), 0);
    EXPECT_EQ(url, "http://web.example/login?t=1");
    EXPECT_EQ(m_service.Last().Text("PageView"), "2");
    EXPECT_EQ(m_service.Last().Text("DeviceType"), "QS530");
}

TEST_F(MessageTest, EveryDataOperationFailsWhenTheServiceIsUnreachable) {
    auto message = std::make_unique<CPodrixMessage>(Env());
    ASSERT_TRUE(message->SetDataEndpoint("http://127.0.0.1:1/podrix"));
    WideString text;
    std::string url;
    RuleEntry rule;
    RequestHeader header;
    message->SetModelType(1);
    EXPECT_EQ(message->sendAthenCode(1, u"a", u"b", text), -1);
    EXPECT_EQ(message->OnRegistUsr(1, u"a", u"b", u"c", text), -1);
    EXPECT_EQ(message->OnBindUsr(1, u"a", u"b", u"0", text, rule), -1);
    EXPECT_EQ(message->OnSynchronized(1, 1, 1, 1), -1);
    EXPECT_FALSE(message->SetAddtionRule(header, u"7#3000;19#3000"));
    EXPECT_FALSE(message->setTimeZone(header, u"Asia,+08"));
    EXPECT_FALSE(message->GetActiveRule(header));
    EXPECT_EQ(message->AutoLogin(0, text, url), -1);
}

}  // namespace
}  // namespace podrix::testing
