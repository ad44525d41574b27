// The data upload: how records become the request, and what the answer changes.
#include "net/message/tests/message_fixture.h"
#include "net/message/upload_request.h"

namespace podrix::testing {
namespace {

// Distance, time, calorie, fat and exercise are fixed, so only the date, steps and packet tell two
// days apart.
PedDayInfo Day(const std::string& date, int steps = 1000, int packet = 1) {
    PedDayInfo d;
    d.m_Time = date;
    d.m_StepNumber = steps;
    d.m_WalkDistance = 700;
    d.m_WalkTime = 15;
    d.m_CalorieConsumed = 12.5;
    d.m_FatConsumed = 1.25;
    d.m_ExerciseAmount = 3;
    d.m_DayPacket = packet;
    return d;
}

// Values 2 to 4 are always 410, 18 and 2, so every expected hour text ends in ",410,18,2".
PedHourInfo Hour(const std::string& key, int v1, int packet) {
    PedHourInfo h;
    h.m_HourKey = key;
    h.m_HourValue1 = v1;
    h.m_HourValue2 = 410;
    h.m_HourValue3 = 18;
    h.m_HourValue4 = 2;
    h.m_HourPacket = packet;
    return h;
}

// The server settings stay unset, so days take weight 65, stride 70 and goal 8000 from m_InitInfo.
// LastDayID 12 and LastHourID 345 become the request's package numbers.
DeviceRecord Record() {
    DeviceRecord r;
    r.m_DeviceSerial = "0123456789ABCDEF";
    r.m_TypeCode = 4;
    r.m_InitInfo.m_Weight = 65;
    r.m_InitInfo.m_Stride = 70;
    r.m_InitInfo.m_Goal = 8000;
    r.m_InitInfo.m_InitDateTime = "2024/03/05 09:00:00";
    r.m_LastDayID = 12;
    r.m_LastHourID = 345;
    return r;
}

// Gives the number of hours in each of the 26 slots, so one assertion checks the whole layout.
std::vector<size_t> Slots(const UploadHourGroup& g) {
    std::vector<size_t> counts;
    for (const auto& slot : g.slots) counts.push_back(slot.size());
    return counts;
}

TEST(UploadAssemblyTest, HoursFallIntoTheirDayAndTheFirstTwoHoursOfTheNext) {
    DeviceRecord r = Record();
    r.m_DayList = {Day("20240305")};
    // Against day 20240305, next 20240306: 2024030409 belongs to another day and is dropped, 00
    // and 23 go to slots 0 and 23, 2024030600 and 2024030601 go to slots 24 and 25, 2024030602 is
    // the next day's hour 2 and is dropped, and both 2024030509 go to slot 9.
    r.m_HourList = {Hour("2024030409", 1, 1),    Hour("2024030500", 2, 2),
                    Hour("2024030523", 3, 3),    Hour("2024030600", 4, 4),
                    Hour("2024030601", 5, 5),    Hour("2024030602", 6, 6),
                    Hour("2024030509", 523, 77), Hour("2024030509", 524, 78)};
    LastUploadTexts latest;
    DataUploadRequest req;
    std::string bad;
    ASSERT_EQ(AssembleUpload(r, u"20240305091233", latest, req, bad), UploadAssembly::kReady);
    ASSERT_EQ(req.hourGroups.size(), 1u);
    const UploadHourGroup& g = req.hourGroups[0];
    std::vector<size_t> expected(26, 0);
    expected[0] = expected[23] = expected[24] = expected[25] = 1;
    expected[9] = 2;
    ASSERT_EQ(Slots(g), expected);
    EXPECT_EQ(g.slots[24][0].values[0], 4);
    EXPECT_EQ(g.slots[25][0].values[0], 5);
    // Two records of one hour both stay, in list order.
    EXPECT_EQ(g.slots[9][0].values, (std::array<int, 4>{523, 410, 18, 2}));
    EXPECT_EQ(g.slots[9][0].hourPacket, 77);
    EXPECT_EQ(g.slots[9][1].hourPacket, 78);
    // The package numbers come from the record's last IDs, not from any day or hour packet.
    EXPECT_EQ(req.dayPackage, 12);
    EXPECT_EQ(req.hourPackage, 345);
    EXPECT_EQ(req.header.modelType, 4);
}

TEST(UploadAssemblyTest, ServerSettingsWinWhenPresent) {
    DeviceRecord r = Record();
    r.m_DayList = {Day("20240305")};
    r.m_HourList = {Hour("2024030500", 1, 1)};
    LastUploadTexts latest;
    DataUploadRequest req;
    std::string bad;
    // With the server settings unset, the init values fill the day.
    ASSERT_EQ(AssembleUpload(r, u"1", latest, req, bad), UploadAssembly::kReady);
    ASSERT_EQ(req.days.size(), 1u);
    EXPECT_EQ(req.days[0].weight, 65);
    EXPECT_EQ(req.days[0].stepWidth, 70);
    EXPECT_EQ(req.days[0].goalStepNum, 8000);

    // Values of 1 or more replace the init values. The request is reused and still holds one day,
    // because assembly resets it.
    r.m_Weight = 72;
    r.m_StepWidth = 75;
    r.m_GoalStepNum = 12000;
    ASSERT_EQ(AssembleUpload(r, u"1", latest, req, bad), UploadAssembly::kReady);
    ASSERT_EQ(req.days.size(), 1u);
    EXPECT_EQ(req.days[0].weight, 72);
    EXPECT_EQ(req.days[0].stepWidth, 75);
    EXPECT_EQ(req.days[0].goalStepNum, 12000);
}

TEST(UploadAssemblyTest, NothingToSendAndBadDates) {
    // In the table, "day without date" fails on its second day after the first passed. "month 13",
    // "day 0" and "year 1899" are all digits but out of range, "dashes" has eight characters that
    // are not all digits, and "short" has fewer than eight.
    struct Case {
        const char* name;
        std::vector<PedDayInfo> days;
        std::vector<PedHourInfo> hours;
        UploadAssembly expected;
    } cases[] = {
        // A new day without any hour is still something the service lacks.
        {"no hours", {Day("20240305")}, {}, UploadAssembly::kReady},
        {"no days", {}, {Hour("2024030500", 1, 1)}, UploadAssembly::kNothingToSend},
        {"nothing", {}, {}, UploadAssembly::kNothingToSend},
        {"day without date",
         {Day("20240305"), Day("")},
         {Hour("2024030500", 1, 1)},
         UploadAssembly::kBadDate},
        {"month 13", {Day("20241301")}, {Hour("2024130100", 1, 1)}, UploadAssembly::kBadDate},
        {"day 0", {Day("20240300")}, {Hour("2024030000", 1, 1)}, UploadAssembly::kBadDate},
        {"year 1899", {Day("18991231")}, {Hour("1899123100", 1, 1)}, UploadAssembly::kBadDate},
        {"dashes", {Day("2024-3-5")}, {Hour("2024030500", 1, 1)}, UploadAssembly::kBadDate},
        {"short", {Day("202403")}, {Hour("2024030500", 1, 1)}, UploadAssembly::kBadDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord r = Record();
        r.m_DayList = c.days;
        r.m_HourList = c.hours;
        LastUploadTexts latest;
        DataUploadRequest req;
        std::string bad;
        EXPECT_EQ(AssembleUpload(r, u"1", latest, req, bad), c.expected);
    }
}

TEST(UploadAssemblyTest, NextDateIsTheNextCalendarDay) {
    // Each case crosses a different boundary: 2024 is a leap year, 2023 is not, 2000 is a leap
    // century, December 31 rolls the year, and April 31 counts as May 1, so the next day is May 2.
    struct Case {
        int y, m, d;
        const char* next;
    } cases[] = {
        {2024, 3, 5, "20240306"},   {2024, 2, 28, "20240229"}, {2023, 2, 28, "20230301"},
        {2024, 12, 31, "20250101"}, {2000, 2, 29, "20000301"}, {2024, 4, 31, "20240502"},
        {2024, 11, 3, "20241104"},  // a daylight-saving change day in many zones
    };
    for (const Case& c : cases) EXPECT_EQ(NextDate(c.y, c.m, c.d), c.next);
}

class UploadDataTest : public MessageTest {
protected:
    // The %d takes the result code; the message and URL are the parts the tests expect in `text`
    // and in the record's m_UserURL.
    static constexpr char kAnswer[] =
        "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion><ResultCode>%d</ResultCode>"
        "<Message>数据上传完毕</Message><URL>http://web.example/u?token=abc</URL></xml>";
    std::string Answer(int code) {
        char buf[512];
        // 512 bytes hold this text with any int code. The long-message test edits the formatted
        // answer afterwards, so it is not bound by this buffer.
        std::snprintf(buf, sizeof buf, kAnswer, code);
        return buf;
    }
};

TEST_F(UploadDataTest, SuccessStoresTheUserUrlAndTheLatestDay) {
    m_service.Answer("DataUpload", Answer(0));
    auto message = Connected();
    DeviceRecord r = Record();
    // Two days with one date: two day elements, one hours element.
    r.m_DayList = {Day("20240304", 5000, 7), Day("20240305", 6000, 8), Day("20240305", 6100, 9)};
    r.m_HourList = {Hour("2024030423", 1, 1), Hour("2024030500", 523, 77)};
    WideString text;
    // The result code comes back as text, and the server's message goes into `text`.
    EXPECT_EQ(message->UploadData(text, r), "0");
    EXPECT_EQ(text, u"数据上传完毕");
    EXPECT_EQ(r.m_UserURL, "http://web.example/u?token=abc");
    // Each day whose date is not older than the running latest date overwrites these texts. The
    // third day, 20240305 with 6100 steps, is the last such day, so it beats the second day's
    // 6000.
    LastUploadTexts latest = message->LastUpload();
    EXPECT_EQ(latest.m_UserWeight, "65");
    EXPECT_EQ(latest.m_UserGoalStepNum, "8000");
    EXPECT_EQ(latest.m_UserStepNumber, "6100");
    EXPECT_EQ(latest.m_KivTime, "20240305");

    ReceivedRequest req = m_service.Last();
    EXPECT_EQ(req.command, "DataUpload");
    // The 16-character serial is expected left-padded with zeros to 24 characters.
    EXPECT_EQ(req.keySerial, "000000000123456789ABCDEF");
    EXPECT_EQ(req.ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceType", "DayPackage", "HourPackage", "DayInfo",
                                        "HourInfo"}));
    EXPECT_EQ(req.Text("DeviceType"), "4");
    EXPECT_EQ(req.Text("DayPackage"), "12");
    EXPECT_EQ(req.Text("HourPackage"), "345");
    pugi::xml_document doc;
    doc.load_string(req.documentUtf8.c_str());
    pugi::xml_node root = doc.document_element();
    // Three day elements but only two hours elements: the two hour groups of 20240305 come out as
    // one element.
    EXPECT_EQ(root.select_nodes("DayInfo/day").size(), 3u);
    EXPECT_EQ(root.select_nodes("HourInfo/hours").size(), 2u);
    pugi::xml_node firstDay = root.child("DayInfo").child("day");
    EXPECT_STREQ(firstDay.attribute("datetime").value(), "20240304");
    EXPECT_STREQ(firstDay.attribute("daypacket").value(), "7");
    // The calorie value 12.5 is written with six decimals.
    EXPECT_STREQ(firstDay.child("CalorieConsumed").text().get(), "12.500000");
    // Hour 00 of the 5th stands in slot 24 of the 4th and slot 0 of the 5th.
    pugi::xml_node hours4 =
        root.child("HourInfo").find_child_by_attribute("hours", "datetime", "20240304");
    pugi::xml_node hours5 =
        root.child("HourInfo").find_child_by_attribute("hours", "datetime", "20240305");
    // An hour's four values are joined by commas in order.
    EXPECT_STREQ(hours4.child("hour23").text().get(), "1,410,18,2");
    EXPECT_STREQ(hours4.child("hour24").text().get(), "523,410,18,2");
    EXPECT_STREQ(hours4.child("hour24").attribute("hourpacket").value(), "77");
    EXPECT_STREQ(hours5.child("hour0").text().get(), "523,410,18,2");
}

// The request document is most of a sync's log: a summary line only, unless LOG_DOCUMENTS=1.
TEST_F(UploadDataTest, DocumentIsLoggedWholeOnlyInTheDebugMode) {
    m_service.Answer("DataUpload", Answer(0));
    auto message = Connected();
    // Both modes use one connected message, and each pass reads only the log written after `from`.
    for (const char* mode : {"0", "1"}) {
        SCOPED_TRACE(mode);
        ScopedEnv debug("PODRIX_LOG_DOCUMENTS", mode);
        const size_t from = Logged().size();
        DeviceRecord r = Record();
        r.m_DayList = {Day("20240304", 5000, 7), Day("20240305", 6000, 8)};
        r.m_HourList = {Hour("2024030423", 1, 1)};
        WideString text;
        ASSERT_EQ(message->UploadData(text, r), "0");
        const std::string logged = Logged().substr(from);
        EXPECT_EQ(logged.find("<DayInfo>") != std::string::npos, std::string(mode) == "1");
        if (std::string(mode) == "0") {
            // The summary counts records: two day records and one hour record.
            EXPECT_NE(logged.find("DataOfHourandDay: 2 days, 1 hours, "), std::string::npos);
        }
        EXPECT_NE(logged.find("UploadData result '0'"), std::string::npos);
    }
}

TEST_F(UploadDataTest, RefusalKeepsTheUrlAndFailureSendsOrChangesNothing) {
    m_service.Answer("DataUpload", Answer(3003));
    auto message = Connected();
    DeviceRecord r = Record();
    r.m_UserURL = "http://before/";
    r.m_DayList = {Day("20240305")};
    r.m_HourList = {Hour("2024030500", 1, 1)};
    WideString text;
    // A refusal code is still returned as text, the URL is left alone, and the server's message is
    // still passed on.
    EXPECT_EQ(message->UploadData(text, r), "3003");
    EXPECT_EQ(r.m_UserURL, "http://before/");
    EXPECT_EQ(text, u"数据上传完毕");

    // Nothing new to send: no request, and its own text (not a failure).
    size_t before = m_service.Count();
    DeviceRecord empty = Record();
    empty.m_HourList = {Hour("2024030500", 1, 1)};
    // With no day, assembly has nothing to send even though an hour is present, so the service
    // sees no request.
    EXPECT_EQ(message->UploadData(text, empty), kUploadNothingNew);
    EXPECT_EQ(m_service.Count(), before);

    // A day without hours is sent.
    DeviceRecord dayOnly = Record();
    dayOnly.m_DayList = {Day("20240305")};
    // One day with no hours is ready, so one request goes out and the refusal code comes back.
    EXPECT_EQ(message->UploadData(text, dayOnly), "3003");
    EXPECT_EQ(m_service.Count(), before + 1);
    before = m_service.Count();

    // A day without date is a damaged reading: a failure, nothing sent.
    DeviceRecord undated = r;
    undated.m_DayList = {Day("")};
    EXPECT_EQ(message->UploadData(text, undated), "ERROR");
    EXPECT_EQ(m_service.Count(), before);

    // A bad date: nothing sent either.
    DeviceRecord badDate = r;
    // Month 13 passes the digit check but fails the range check.
    badDate.m_DayList = {Day("20241341")};
    EXPECT_EQ(message->UploadData(text, badDate), "ERROR");
    EXPECT_EQ(m_service.Count(), before);
}

TEST_F(UploadDataTest, LongServerMessageIsBounded) {
    std::string answer = Answer(0);
    // The 5000-character message is longer than the buffer the text ends up in.
    answer.replace(answer.find("数据上传完毕"), std::string("数据上传完毕").size(),
                   std::string(5000, 'm'));
    m_service.Answer("DataUpload", answer);
    auto message = Connected();
    DeviceRecord r = Record();
    r.m_DayList = {Day("20240305")};
    r.m_HourList = {Hour("2024030500", 1, 1)};
    WideString text;
    EXPECT_EQ(message->UploadData(text, r), "0");
    // The text is cut to exactly kMessageBufferChars characters, and the call still succeeds.
    EXPECT_EQ(text.size(), kMessageBufferChars);
}

}  // namespace
}  // namespace podrix::testing
