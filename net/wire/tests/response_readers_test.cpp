/*
 * Tests the readers that turn the server's XML answers into response structs. Each reader parses
 * the text and walks the root's direct children forward in a fixed order, filling fields from the
 * elements it meets. Fields the answer lacks mostly keep the caller's value, though some, such as
 * UpdateUrl, are emptied. Nine readers need a numeric ResultCode to succeed, two need only the
 * element, and the competition-rule reader needs none. Fixture files stand for real answers, and
 * inline texts pin the edge cases.
 */
#include <gtest/gtest.h>

#include "net/wire/commands.h"
#include "net/wire/tests/wire_test_support.h"

namespace podrix {
namespace {

using testing::Fixture;
using testing::U;

TEST(ResponseReaders, ServerFixturesAreReadWhole) {
    DataUploadResponse up;
    ASSERT_TRUE(ReadDataUploadResponse(Fixture("dataupload_ok.xml"), up));
    EXPECT_EQ(up.sequenceId, u"20240301093015");
    EXPECT_EQ(up.serverVersion, u"2.3.1");
    EXPECT_EQ(up.resultCode, 0);
    EXPECT_EQ(up.message, U("上传成功 & 已保存"));
    EXPECT_EQ(up.url, u"http://www.example.com/user/home.php?uid=1042&from=client");

    BindingQueryResponse bq;
    ASSERT_TRUE(ReadBindingQueryResponse(Fixture("bindingquery_ok.xml"), bq));
    EXPECT_EQ(bq.timeZoneText, u"GMT+08:00");
    // timeZoneText and timeZone both come from the single TimeZone element; the time-zone rule
    // test below shows how it is split.
    EXPECT_EQ(bq.timeZone, 8);
    EXPECT_EQ(bq.resultCode, 0);
    EXPECT_EQ(bq.message, u"success");
    EXPECT_EQ(bq.userName, U("小明"));
    EXPECT_EQ(bq.lastUploadDate, u"20240228");
    EXPECT_EQ(bq.lastDayId, 11);
    EXPECT_EQ(bq.lastHourId, 250);
    EXPECT_EQ(bq.timeStamp, u"20240301093016");
    EXPECT_EQ(bq.updateUrl, u"http://update.example.com/podrix/4.2.0/setup.exe");
    EXPECT_EQ(bq.goalStepNum, 10000);
    EXPECT_EQ(bq.weight, 180) << "capping is the bind check's business";
    EXPECT_EQ(bq.stepWidth, 75);
    EXPECT_EQ(bq.initDate, u"20230105");

    // A refusal: indented, another root name, no BindInfo, no UpdateUrl.
    BindingQueryResponse lost;
    // The presets show which fields the reader leaves alone and which it clears.
    lost.weight = 65;
    lost.timeZoneText = u"kept";
    lost.updateUrl = u"http://old";
    ASSERT_TRUE(ReadBindingQueryResponse(Fixture("bindingquery_lost.xml"), lost));
    EXPECT_EQ(lost.resultCode, 1004);
    // The number is set while the text keeps its preset. The rule test shows this happens when the
    // zone value holds no comma.
    EXPECT_EQ(lost.timeZone, 8);
    EXPECT_EQ(lost.timeZoneText, u"kept");
    EXPECT_EQ(lost.message, U("设备已挂失"));
    EXPECT_EQ(lost.weight, 65) << "BindInfo absent: kept";
    EXPECT_EQ(lost.updateUrl, u"") << "UpdateUrl absent: emptied";

    GetCompetitionRuleResponse rules;
    rules.savedRule = u"untouched";
    ASSERT_TRUE(ReadGetCompetitionRuleResponse(Fixture("getcompetitionrule.xml"), rules));
    // The preset is replaced by an empty string, so savedRule does not keep the caller's value.
    EXPECT_EQ(rules.savedRule, u"");
    ASSERT_EQ(rules.activeRules.size(), 2u);
    EXPECT_EQ(rules.activeRules[0].name, U("春季健步走"));
    EXPECT_EQ(rules.activeRules[0].rule, u"6,7,8#3000;18,19,20#4000");
    EXPECT_EQ(rules.activeRules[1].name, u"Morning & evening");
    EXPECT_EQ(rules.activeRules[1].rule, u"7#3000;19#3000");

    SetTimezoneResponse tz;
    ASSERT_TRUE(ReadSetTimezoneResponse(Fixture("settimezone_ok.xml"), tz));
    // SetTimezone keeps its result code as text, so a leading-zero code such as 0000 survives.
    EXPECT_EQ(tz.resultCode, u"0000");
    EXPECT_EQ(tz.message, u"OK");

    AddtionRuleResponse add;
    ASSERT_TRUE(ReadAddtionRuleResponse(Fixture("addtionrule_refused.xml"), add));
    // AddtionRule also reads back the commond element, beside its text result code.
    EXPECT_EQ(add.commond, u"AddtionRule");
    EXPECT_EQ(add.resultCode, u"1001");
    EXPECT_EQ(add.message, U("规则格式错误"));

    ServerURLResponse url;
    url.message = u"preset";
    ASSERT_TRUE(ReadServerURLResponse(Fixture("serverurl_ok.xml"), url));
    EXPECT_EQ(url.url, u"http://data.example.com:8080/DataService/services/Myservice");
    EXPECT_EQ(url.resultCode, 0);
    // Like savedRule, message is emptied here instead of keeping its preset.
    EXPECT_EQ(url.message, u"");

    BindingResponse bind;
    ASSERT_TRUE(ReadBindingResponse(Fixture("binding_ok.xml"), bind));
    EXPECT_EQ(bind.addtionrule, u"6,7,8#3000;18,19,20#4000");
    EXPECT_EQ(bind.resultCode, 0);
    EXPECT_EQ(bind.message, U("绑定成功"));

    LoginWebResponse web;
    ASSERT_TRUE(ReadLoginWebResponse(Fixture("loginweb_ok.xml"), web));
    EXPECT_EQ(web.url, u"http://www.example.com/login.php?ticket=9f2c&page=2");

    // Registration fills the plain BasicResponse, result code and message only.
    BasicResponse reg;
    ASSERT_TRUE(ReadRegistrationResponse(Fixture("registration_taken.xml"), reg));
    EXPECT_EQ(reg.resultCode, 2000);
    EXPECT_EQ(reg.message, U("用户名已被占用"));
}

using BasicReader = bool (*)(std::u16string_view, BasicResponse&);

TEST(ResponseReaders, BrokenAnswersAreFailuresNeverSuccess) {
    // None of these texts has a readable numeric ResultCode among the root's direct children. The
    // list covers empty text, plain text, an HTML error page, no ResultCode, an empty one, a
    // non-numeric one, and one nested deeper.
    const std::u16string cases[] = {
        u"",
        u"Service Temporarily Unavailable",
        Fixture("proxy_error_page.html"),
        u"<xml><SequenceID>1</SequenceID><Message>no code</Message></xml>",
        u"<xml><ResultCode></ResultCode></xml>",
        u"<xml><ResultCode/></xml>",
        u"<xml><ResultCode>OK</ResultCode></xml>",
        u"<xml><Inner><ResultCode>0</ResultCode></Inner></xml>",  // only the root's children count
    };
    // The four plain readers share the BasicReader signature, so one loop runs them all over each
    // broken text.
    const BasicReader readers[] = {ReadSynchronizedResponse, ReadVerificationResponse,
                                   ReadRegistrationResponse, ReadLogCommitResponse};
    for (const std::u16string& text : cases) {
        for (BasicReader read : readers) {
            BasicResponse r;
            r.resultCode = -1;
            EXPECT_FALSE(read(text, r)) << testing::U8(text);
        }
        DataUploadResponse up;
        EXPECT_FALSE(ReadDataUploadResponse(text, up));
        BindingQueryResponse bq;
        EXPECT_FALSE(ReadBindingQueryResponse(text, bq));
        BindingResponse b;
        EXPECT_FALSE(ReadBindingResponse(text, b));
        LoginWebResponse lw;
        EXPECT_FALSE(ReadLoginWebResponse(text, lw));
        ServerURLResponse su;
        EXPECT_FALSE(ReadServerURLResponse(text, su));
    }
    // The text-coded results only need the element; a text that is not XML still fails.
    SetTimezoneResponse tz;
    EXPECT_FALSE(ReadSetTimezoneResponse(u"<xml><Message>x</Message></xml>", tz));
    EXPECT_FALSE(ReadSetTimezoneResponse(u"0000", tz));
    AddtionRuleResponse add;
    // An AddtionRule answer without ResultCode fails even though commond is present.
    EXPECT_FALSE(ReadAddtionRuleResponse(u"<xml><commond>AddtionRule</commond></xml>", add));
    // The competition rules have no ResultCode: any document is an answer, other text is not.
    GetCompetitionRuleResponse rules;
    EXPECT_TRUE(ReadGetCompetitionRuleResponse(u"<xml/>", rules));
    EXPECT_FALSE(ReadGetCompetitionRuleResponse(u"timeout", rules));
}

TEST(ResponseReaders, ElementsAreFoundOnlyInOrder) {
    BasicResponse r;
    r.message = u"before";
    // The reader looks for ResultCode first. Finding it moves the cursor past Message, so the
    // later search for Message fails.
    ASSERT_TRUE(ReadSynchronizedResponse(
        u"<xml><Message>late</Message><ResultCode>9999</ResultCode></xml>", r));
    EXPECT_EQ(r.resultCode, 9999);
    EXPECT_EQ(r.message, u"before") << "Message stood before ResultCode: not seen";

    // A missing element does not move the search: what follows is still found.
    DataUploadResponse up;
    ASSERT_TRUE(
        ReadDataUploadResponse(u"<xml><ResultCode>3003</ResultCode><URL>u</URL></xml>", up));
    // A find that fails, as for an element the answer lacks, leaves the cursor after ResultCode,
    // so URL is still reached.
    EXPECT_EQ(up.resultCode, 3003);
    EXPECT_EQ(up.url, u"u");

    // Values not sent keep what the caller set.
    BindingQueryResponse bq;
    bq.userName = u"previous";
    bq.lastDayId = -1;
    bq.lastHourId = -1;
    ASSERT_TRUE(ReadBindingQueryResponse(
        u"<xml><ResultCode>0</ResultCode><LastHourID>7</LastHourID></xml>", bq));
    // userName and lastDayId keep their presets because their elements are absent.
    EXPECT_EQ(bq.userName, u"previous");
    EXPECT_EQ(bq.lastDayId, -1);
    EXPECT_EQ(bq.lastHourId, 7);
}

TEST(ResponseReaders, BindingQueryTimeZoneRule) {
    struct Case {
        const char16_t* zone;
        bool readable;
        int number;
        const char16_t* text;  // time-zone text afterwards ("old" = unchanged)
    } cases[] = {
        {u"8", true, 8, u"old"},
        {u"GMT+08:00,8", true, 8, u"GMT+08:00"},
        {u",8", true, 0, u"old"},  // the comma stands first: no split, and ",8" reads as 0
        {u"GMT+08:00,", false, 0, u"old"},
        {u"GMT+08:00,,8", true, 8, u"GMT+08:00"},
        {u"Asia,+08,x", true, 8, u"Asia"},
        {u"-5", true, -5, u"old"},
        {u"", true, 0, u"old"},
    };
    // Without a comma, or with one only at the start, the whole value is read like atoi and the
    // text is left alone. Otherwise the part before the first comma becomes the text and the
    // number comes from the next field, so GMT+08:00,,8 gives 8 and Asia,+08,x gives 8. A value
    // ending at its comma makes the whole answer unreadable, and an empty value reads as 0.
    for (const Case& c : cases) {
        BindingQueryResponse r;
        r.timeZone = 99;
        r.timeZoneText = u"old";
        r.resultCode = 12345;
        std::u16string text = u"<xml><TimeZone>" + std::u16string(c.zone) +
                              u"</TimeZone><ResultCode>0</ResultCode></xml>";
        EXPECT_EQ(ReadBindingQueryResponse(text, r), c.readable) << testing::U8(c.zone);
        if (c.readable) {
            EXPECT_EQ(r.timeZone, c.number) << testing::U8(c.zone);
            EXPECT_EQ(r.resultCode, 0);
        } else {
            EXPECT_EQ(r.resultCode, 12345) << "reading stops before ResultCode";
        }
        EXPECT_EQ(r.timeZoneText, c.text) << testing::U8(c.zone);
    }
}

TEST(ResponseReaders, NumbersAreReadLikeAtoi) {
    struct Case {
        const char16_t* text;
        int value;
    } cases[] = {{u"0", 0},
                 {u"42", 42},
                 {u"0042", 42},
                 {u"-1", -1},
                 {u"+7", 7},
                 {u" \t\r\n12", 12},
                 {u"12abc", 12},
                 {u"1.9", 1},
                 {u"abc", 0},
                 {u"", 0},
                 {u"- 1", 0},
                 {u"99999999999", 2147483647},
                 {u"-99999999999", -2147483647 - 1}};
    // Leading whitespace and one sign are accepted, and reading stops at the first non-digit. No
    // digits give 0, and values beyond int clamp to INT_MAX or INT_MIN.
    for (const Case& c : cases) EXPECT_EQ(AtoiText(c.text), c.value) << testing::U8(c.text);

    // ResultCode needs leading digits; other numbers are plain atoi.
    BindingQueryResponse r;
    // ResultCode " 0 " counts because leading whitespace is skipped. LastDayID "x" becomes 0, and
    // Weight "65kg" gives 65.
    ASSERT_TRUE(ReadBindingQueryResponse(
        u"<xml><ResultCode> 0 "
        u"</ResultCode><LastDayID>x</LastDayID><BindInfo><Weight>65kg</Weight></BindInfo></xml>",
        r));
    EXPECT_EQ(r.lastDayId, 0);
    EXPECT_EQ(r.weight, 65);
}

TEST(ResponseReaders, SetTimezoneSuccessIsTheTextNotTheNumber) {
    SetTimezoneResponse r;
    ASSERT_TRUE(
        ReadSetTimezoneResponse(u"<xml><ResultCode>0</ResultCode><Message>m</Message></xml>", r));
    EXPECT_EQ(r.resultCode, u"0") << "the caller compares with \"0000\"; 0 alone is not success";
}

TEST(ResponseReaders, CompetitionRulesReadInsideTheirElements) {
    GetCompetitionRuleResponse r;
    // Only an ActiveRule inside SaveRule fills savedRule; the one directly under the root is
    // ignored. Inside each Active, ActiveName is searched before ActiveRule, so a rule placed
    // before its name is missed.
    ASSERT_TRUE(ReadGetCompetitionRuleResponse(
        u"<xml><ActiveRule>root level, not read</ActiveRule>"
        u"<SaveRule><ActiveRule>6#3000;18#3000</ActiveRule></SaveRule>"
        u"<Active><ActiveRule>r1</ActiveRule><ActiveName>name after rule</ActiveName></Active>"
        u"<Other/><Active><ActiveName>n2</ActiveName></Active></xml>",
        r));
    EXPECT_EQ(r.savedRule, u"6#3000;18#3000");
    // Each Active yields one entry even when it has no rule, and Other between them adds none.
    ASSERT_EQ(r.activeRules.size(), 2u);
    EXPECT_EQ(r.activeRules[0].name, u"name after rule");
    EXPECT_EQ(r.activeRules[0].rule, u"") << "ActiveRule before ActiveName is not seen";
    EXPECT_EQ(r.activeRules[1].name, u"n2");
}

}  // namespace
}  // namespace podrix
