// The bind check (BindingQuery).
#include "net/message/tests/message_fixture.h"

namespace podrix::testing {
namespace {

// The defaults describe a successful answer whose weight and goal lie above what the client keeps.
// Each case below changes one field.
struct BindAnswer {
    std::string timeZone = "GMT+08:00,8";
    int resultCode = 0;
    int weight = 180;
    int stride = 75;
    int goal = 50000;
    std::string timeStamp = "20240305091233";
    std::string updateUrl = "http://update.example/podrix.exe";

    // Builds the answer in a fixed element order. Time zone, result code, time stamp, update URL
    // and the three BindInfo numbers come from the fields. The rest is constant, including
    // LastDayID 12 and LastHourID 345.
    std::string Text() const {
        return "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion><TimeZone>" +
               timeZone + "</TimeZone><ResultCode>" + std::to_string(resultCode) +
               "</ResultCode><Message>m</Message><UserName>步行者</UserName>"
               "<LastUploadDate>20240301120000</LastUploadDate><LastDayID>12</LastDayID>"
               "<LastHourID>345</LastHourID><TimeStamp>" +
               timeStamp + "</TimeStamp><UpdateUrl>" + updateUrl +
               "</UpdateUrl><BindInfo><GoalStepNum>" + std::to_string(goal) +
               "</GoalStepNum><Weight>" + std::to_string(weight) + "</Weight><StepWidth>" +
               std::to_string(stride) + "</StepWidth><InitDate></InitDate></BindInfo></xml>";
    }
};

class BindCheckTest : public MessageTest {
protected:
    // InitInfo holds the settings the request must send. The record's own settings are set to 99
    // so a test can tell whether the check reset or replaced them.
    DeviceRecord Fresh() {
        DeviceRecord r;
        r.m_DeviceSerial = "SN-00042";
        r.m_InitInfo.m_Stride = 70;
        r.m_InitInfo.m_Weight = 60;
        r.m_InitInfo.m_Goal = 10000;
        r.m_Weight = 99;  // stale values from an earlier check
        r.m_StepWidth = 99;
        r.m_GoalStepNum = 99;
        r.m_LastDayID = 1;
        r.m_UpdateUrl = "old";
        return r;
    }
    // Every call uses the same serial and sequence ID; the model is 2 unless given.
    int Check(CPodrixMessage& message, DeviceRecord& r, std::string& result, int model = 2) {
        return message.encodeUserCheck(r, result, model, "SN-00042", "20240305091233");
    }
};

TEST_F(BindCheckTest, SuccessCapsTheServerSettingsAndKeepsEverything) {
    // The temp init file supplies the serial that becomes the wrapper key checked below.
    WriteTempInit("70,10000,60,SN-00042\r\n");
    m_service.Answer("BindingQuery", BindAnswer().Text());
    auto message = Connected();
    DeviceRecord r = Fresh();
    std::string result;
    ASSERT_EQ(Check(*message, r, result), 0);

    // The answer's 180 is capped to 160 and its goal of 50000 to 30000, while stride 75 is taken
    // as sent.
    EXPECT_EQ(r.m_Weight, 160);
    EXPECT_EQ(r.m_StepWidth, 75);
    EXPECT_EQ(r.m_GoalStepNum, 30000);
    EXPECT_TRUE(message->ServerSettingsFlag());
    EXPECT_EQ(message->TimeZone(), 8);
    // "GMT+08:00,8" splits at the comma into the text "GMT+08:00" and the number 8.
    EXPECT_EQ(message->TimeZoneText(), "GMT+08:00");
    EXPECT_EQ(CodePageToUtf8Lossy(r.m_UserName), "步行者");
    EXPECT_EQ(r.m_LastDayID, 12);
    EXPECT_EQ(r.m_LastHourID, 345);
    EXPECT_EQ(r.m_LastUploadDate, "20240301120000");
    EXPECT_EQ(r.m_TimeStamp, "20240305091233");
    // The output string receives the answer's TimeStamp.
    EXPECT_EQ(result, "20240305091233");
    EXPECT_EQ(r.m_UpdateUrl, "http://update.example/podrix.exe");

    // The key comes from the temp init file's serial; the request always carries NULL, time
    // zone 8, the init-info settings and an empty InitDate.
    ReceivedRequest req = m_service.Last();
    // The expected key is sixteen '0' characters followed by the eight-character serial.
    EXPECT_EQ(req.keySerial, "0000000000000000SN-00042");
    EXPECT_EQ(message->DeviceSerial(), u"SN-00042");
    EXPECT_EQ(req.ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceSerialNew", "DeviceType", "TimeZone", "BindInfo"}));
    EXPECT_EQ(req.Text("SequenceID"), "20240305091233");
    EXPECT_EQ(req.Text("DeviceSerial"), "NULL");
    EXPECT_EQ(req.Text("DeviceSerialNew"), "SN-00042");
    // Model 2 is sent as this device type.
    EXPECT_EQ(req.Text("DeviceType"), "QS530");
    EXPECT_EQ(req.Text("TimeZone"), "8");
    EXPECT_EQ(req.Text("BindInfo/GoalStepNum"), "10000");
    EXPECT_EQ(req.Text("BindInfo/Weight"), "60");
    EXPECT_EQ(req.Text("BindInfo/StepWidth"), "70");
    EXPECT_EQ(req.Text("BindInfo/InitDate"), "");
}

TEST_F(BindCheckTest, OutcomesOtherThanSuccess) {
    struct Case {
        const char* name;
        BindAnswer answer;
        int expected;
        bool flag;  // server-settings flag afterwards
    } cases[] = {
        {"weight 0 keeps the settings at 0",
         [] {
             BindAnswer a;
             a.weight = 0;
             return a;
         }(),
         0, false},
        {"unbound device",
         [] {
             BindAnswer a;
             a.resultCode = 1001;
             return a;
         }(),
         1001, false},
        {"time stamp with dashes",
         [] {
             BindAnswer a;
             a.timeStamp = "2024-03-05 09:12";
             return a;
         }(),
         -1, false},
        {"zone text without number",
         [] {
             BindAnswer a;
             a.timeZone = "GMT+08:00,";
             return a;
         }(),
         -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.Answer("BindingQuery", c.answer.Text());
        auto message = Connected();
        DeviceRecord r = Fresh();
        std::string result = "before";
        EXPECT_EQ(Check(*message, r, result), c.expected);
        EXPECT_EQ(message->ServerSettingsFlag(), c.flag);
        // Whatever the outcome, the three settings end at 0, never at the stale 99.
        EXPECT_EQ(r.m_Weight, 0);
        EXPECT_EQ(r.m_StepWidth, 0);
        EXPECT_EQ(r.m_GoalStepNum, 0);
        // On any non-zero result, the other record fields and the output string stay as they were.
        if (c.expected != 0) {
            EXPECT_EQ(r.m_UpdateUrl, "old");
            EXPECT_EQ(r.m_LastDayID, 1);
            EXPECT_EQ(result, "before");
        }
    }
}

// Without a comma, the whole zone text is read as the number and the zone text is left empty.
TEST_F(BindCheckTest, ZoneNumberWithoutText) {
    BindAnswer a;
    a.timeZone = "8";
    m_service.Answer("BindingQuery", a.Text());
    auto message = Connected();
    DeviceRecord r = Fresh();
    std::string result;
    ASSERT_EQ(Check(*message, r, result), 0);
    EXPECT_EQ(message->TimeZone(), 8);
    EXPECT_EQ(message->TimeZoneText(), "");
}

TEST_F(BindCheckTest, UnsupportedModelAndUnreachableServer) {
    auto message = Connected();
    DeviceRecord r = Fresh();
    std::string result;
    // Model 3 returns 0 without sending any request, so the stale settings remain.
    EXPECT_EQ(Check(*message, r, result, 3), 0);  // the QS322 has no bind check
    EXPECT_EQ(m_service.Count(), 0u);
    EXPECT_EQ(r.m_Weight, 99);

    // Points the data endpoint at loopback port 1, which the test expects nothing to answer, so
    // the request fails.
    ASSERT_TRUE(message->SetDataEndpoint("http://127.0.0.1:1/podrix"));
    EXPECT_EQ(Check(*message, r, result), -1);
    // An unreachable server still zeroes the settings but keeps LastDayID.
    EXPECT_EQ(r.m_Weight, 0);
    EXPECT_EQ(r.m_LastDayID, 1);
}

}  // namespace
}  // namespace podrix::testing
