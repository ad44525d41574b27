/*
 * Pins the exact text of every request the client sends. Each builder turns a request struct,
 * headed by a RequestHeader of sequence id, device serial and model number, into an XML document
 * with CR LF line ends, its elements in a fixed per-command order. A builder returns an empty
 * optional, and fills an optional error string, when the command does not accept the model or when
 * any field cannot be encoded in GBK. The data-upload builder groups hour records under their
 * dates and writes numbers with six decimals whatever the locale. The last tests wrap a document
 * in the encrypted envelope, read it back, and check its code-page bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "net/wire/commands.h"
#include "net/wire/tests/wire_test_support.h"

namespace podrix {
namespace {

using testing::U;
using testing::U8;

// Shared header: sequence id, a 16-character serial and model 2. Commands that send a device type
// name write model 2 as that name, while DataUpload writes the number 2 itself.
const RequestHeader kHeader{u"20240301093015", u"QS530A1234567890", 2};

// Lines joined with CR LF, the last one too.
std::u16string Lines(std::initializer_list<const char16_t*> lines) {
    std::u16string out;
    // Every line gets CR LF, the last one included, because each builder's document also ends with
    // a line break after </xml>.
    for (const char16_t* l : lines) out += std::u16string(l) + u"\r\n";
    return out;
}

TEST(RequestBuilders, EveryCommandIsWrittenInTheServersOrder) {
    // Each case pairs a builder call with the full document it must produce; the name labels
    // failures.
    struct Case {
        const char* name;
        std::function<std::optional<std::u16string>()> build;
        std::u16string expected;
    } cases[] = {
        {"BindingQuery",
         [] {
             // The fields are time zone 8, goal 8000, weight 65, step width 70 and an empty init
             // date. BindingQuery sends DeviceSerial as NULL and the real serial under
             // DeviceSerialNew. The empty date collapses to <InitDate/>.
             return BuildBindingQueryRequest({kHeader, 8, 8000, 65, 70, u""});
         },
         Lines({u"<xml>", u"<commond>BindingQuery</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>NULL</DeviceSerial>",
                u"<DeviceSerialNew>QS530A1234567890</DeviceSerialNew>",
                u"<DeviceType>QS530</DeviceType>", u"<TimeZone>8</TimeZone>", u"<BindInfo>",
                u"<GoalStepNum>8000</GoalStepNum>", u"<Weight>65</Weight>",
                u"<StepWidth>70</StepWidth>", u"<InitDate/>", u"</BindInfo>", u"</xml>"})},
        {"Synchronized",
         [] {
             // Goal, weight and step width follow the header elements in that order, with
             // DeviceSerial before DeviceType.
             return BuildSynchronizedRequest({kHeader, 10000, 72, 68});
         },
         Lines({u"<xml>", u"<commond>Synchronized</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>QS530A1234567890</DeviceSerial>", u"<DeviceType>QS530</DeviceType>",
                u"<GoalStepNum>10000</GoalStepNum>", u"<Weight>72</Weight>",
                u"<StepWidth>68</StepWidth>", u"</xml>"})},
        {"Verification",
         [] {
             return BuildVerificationRequest({kHeader, U("小明"), u"13800138000"});
         },
         Lines({u"<xml>", u"<commond>Verification</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>QS530A1234567890</DeviceSerial>", u"<DeviceType>QS530</DeviceType>",
                u"<UserName>小明</UserName>", u"<Mobile>13800138000</Mobile>", u"</xml>"})},
        {"Registration",
         [] {
             // Registration writes DeviceType before DeviceSerial, the reverse of most commands
             // here, and ServerURL does the same; the expected text pins that order.
             return BuildRegistrationRequest({kHeader, u"walker", u"13800138000", u"482913"});
         },
         Lines({u"<xml>", u"<commond>Registration</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceType>QS530</DeviceType>", u"<DeviceSerial>QS530A1234567890</DeviceSerial>",
                u"<UserName>walker</UserName>", u"<Mobile>13800138000</Mobile>",
                u"<AuthCode>482913</AuthCode>", u"</xml>"})},
        {"Binding",
         [] {
             // The password holds <, &, >, a double quote and an apostrophe. In element text only
             // the first three are escaped; quotes stay as they are.
             return BuildBindingRequest({kHeader, u"walker", u"p<&>\"'w", u"1"});
         },
         Lines({u"<xml>", u"<commond>Binding</commond>", u"<SequenceID>20240301093015</SequenceID>",
                u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>QS530A1234567890</DeviceSerial>", u"<DeviceType>QS530</DeviceType>",
                u"<UserName>walker</UserName>", u"<Password>p&lt;&amp;&gt;\"'w</Password>",
                u"<Flag>1</Flag>", u"</xml>"})},
        {"LoginWeb",
         [] {
             return BuildLoginWebRequest({kHeader, 2});
         },
         Lines({u"<xml>", u"<commond>LoginWeb</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>QS530A1234567890</DeviceSerial>", u"<DeviceType>QS530</DeviceType>",
                u"<PageView>2</PageView>", u"</xml>"})},
        {"LogCommit",
         [] {
             // Lines cannot express this document because the values carry line breaks of their
             // own. SystemDesc keeps its bare LF, the empty BrowserDesc collapses to
             // <BrowserDesc/>, and the log's CR LF pairs pass through inside LogData with only <,
             // & and > escaped.
             return BuildLogCommitRequest(
                 {kHeader, u"Debian GNU/Linux 12\n", u"", u"a<b & c>d\r\nnext\r\n"});
         },
         u"<xml>\r\n<commond>LogCommit</commond>\r\n<SequenceID>20240301093015</SequenceID>\r\n"
         u"<ClientVersion>4.1.0</ClientVersion>\r\n<DeviceSerial>QS530A1234567890</"
         u"DeviceSerial>\r\n"
         u"<DeviceType>QS530</DeviceType>\r\n<SystemDesc>Debian GNU/Linux "
         u"12\n</SystemDesc>\r\n<BrowserDesc/>\r\n"
         u"<LogData>a&lt;b &amp; c&gt;d\r\nnext\r\n</LogData>\r\n</xml>\r\n"},
        {"GetCompetitionRule", [] { return BuildGetCompetitionRuleRequest({kHeader}); },
         Lines({u"<xml>", u"<commond>GetCompetitionRule</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>QS530A1234567890</DeviceSerial>", u"</xml>"})},
        {"SetTimezone",
         [] {
             // The zone text goes into Timezone unchanged, comma included. Like
             // GetCompetitionRule, SetTimezone sends no DeviceType.
             return BuildSetTimezoneRequest({kHeader, u"Asia,+08"});
         },
         Lines({u"<xml>", u"<commond>SetTimezone</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>QS530A1234567890</DeviceSerial>", u"<Timezone>Asia,+08</Timezone>",
                u"</xml>"})},
        {"AddtionRule",
         [] {
             // A rule string with commas, # and ; needs no escaping and is written as given.
             return BuildAddtionRuleRequest({kHeader, u"6,7,8#3000;18,19,20#4000"});
         },
         Lines({u"<xml>", u"<commond>AddtionRule</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceSerial>QS530A1234567890</DeviceSerial>",
                u"<Rule>6,7,8#3000;18,19,20#4000</Rule>", u"</xml>"})},
        {"ServerURL", [] { return BuildServerURLRequest({kHeader}); },
         Lines({u"<xml>", u"<commond>ServerURL</commond>",
                u"<SequenceID>20240301093015</SequenceID>", u"<ClientVersion>4.1.0</ClientVersion>",
                u"<DeviceType>QS530</DeviceType>", u"<DeviceSerial>QS530A1234567890</DeviceSerial>",
                u"</xml>"})},
    };
    for (const Case& c : cases) {
        std::optional<std::u16string> doc = c.build();
        // ASSERT ends the test at the first refused build, so an empty optional is never
        // dereferenced on the next line.
        ASSERT_TRUE(doc) << c.name;
        // Both sides are compared in UTF-8 so that gtest can print a mismatch as readable text.
        EXPECT_EQ(U8(*doc), U8(c.expected)) << c.name;
    }
}

// Fills every day field with fixed values, so only date, packet and steps vary between records.
// The value 1/3 shows the six-decimal cut in the output.
UploadDay Day(const char16_t* date, int packet, int steps) {
    UploadDay d;
    d.datetime = date;
    d.daypacket = packet;
    d.weight = 65;
    d.stepWidth = 70;
    d.goalStepNum = 8000;
    d.stepNumber = steps;
    d.walkDistance = 5400;
    d.walkTime = 61;
    d.calorieConsumed = 12.5;
    d.fatConsumed = 1.0 / 3;
    d.exerciseAmount = 0;
    return d;
}

TEST(RequestBuilders, DataUploadGroupsHoursUnderTheirDays) {
    DataUploadRequest r;
    r.header = kHeader;
    // DayPackage and HourPackage are written as given, not counted from the records: two days
    // still print 11.
    r.dayPackage = 11;
    r.hourPackage = 250;
    r.days = {Day(u"20240301", 12, 9034), Day(u"20240302", 13, 4410)};
    UploadHourGroup d1{u"20240301", {}};
    // slots is indexed by hour, and slot 0 becomes <hour0>. Each record prints its four numbers
    // comma-joined, with its packet number as the hourpacket attribute.
    d1.slots[0] = {{{10, 8, 0, 0}, 251}};
    d1.slots[9] = {{{523, 410, 18, 2}, 77},
                   {{100, 80, 3, 0}, 78}};   // two records in one hour stay, in order
    d1.slots[24] = {{{30, 20, 1, 0}, 270}};  // hour 00 of the next day
    UploadHourGroup d2{u"20240302", {}};
    d2.slots[0] = {{{30, 20, 1, 0}, 270}};
    UploadHourGroup d2again =
        d2;  // a second day record of the same date: its hours are not sent twice
    r.hourGroups = {d1, d2, d2again};

    std::optional<std::u16string> doc = BuildDataUploadRequest(r);
    ASSERT_TRUE(doc);
    const std::u16string dayBody =
        u"<Weight>65</Weight>\r\n<StepWidth>70</StepWidth>\r\n<GoalStepNum>8000</GoalStepNum>\r\n";
    const std::u16string dayTail =
        u"<WalkDistance>5400</WalkDistance>\r\n<WalkTime>61</WalkTime>\r\n"
        u"<CalorieConsumed>12.500000</CalorieConsumed>\r\n<FatConsumed>0.333333</FatConsumed>\r\n"
        u"<ExerciseAmount>0.000000</ExerciseAmount>\r\n</day>\r\n";
    // Days appear inside DayInfo in the order given, then one hours element per date inside
    // HourInfo. Each lists only the filled slots, in hour order, with both records of hour 9 kept.
    // DeviceType is the number 2, and 12.5 prints as 12.500000 and 1/3 as 0.333333.
    std::u16string expected =
        u"<xml>\r\n<commond>DataUpload</commond>\r\n<SequenceID>20240301093015</SequenceID>\r\n"
        u"<ClientVersion>4.1.0</ClientVersion>\r\n<DeviceSerial>QS530A1234567890</DeviceSerial>\r\n"
        u"<DeviceType>2</DeviceType>\r\n<DayPackage>11</DayPackage>\r\n<HourPackage>250</"
        u"HourPackage>\r\n"
        u"<DayInfo>\r\n"
        u"<day datetime=\"20240301\" daypacket=\"12\">\r\n" +
        dayBody + u"<StepNumber>9034</StepNumber>\r\n" + dayTail +
        u"<day datetime=\"20240302\" daypacket=\"13\">\r\n" + dayBody +
        u"<StepNumber>4410</StepNumber>\r\n" + dayTail +
        u"</DayInfo>\r\n<HourInfo>\r\n"
        u"<hours datetime=\"20240301\">\r\n"
        u"<hour0 hourpacket=\"251\">10,8,0,0</hour0>\r\n"
        u"<hour9 hourpacket=\"77\">523,410,18,2</hour9>\r\n"
        u"<hour9 hourpacket=\"78\">100,80,3,0</hour9>\r\n"
        u"<hour24 hourpacket=\"270\">30,20,1,0</hour24>\r\n"
        u"</hours>\r\n"
        u"<hours datetime=\"20240302\">\r\n"
        u"<hour0 hourpacket=\"270\">30,20,1,0</hour0>\r\n"
        u"</hours>\r\n"
        u"</HourInfo>\r\n</xml>\r\n";
    EXPECT_EQ(U8(*doc), U8(expected));
}

TEST(RequestBuilders, DataUploadWithoutRecordsStillHasItsContainers) {
    DataUploadRequest r;
    r.header = kHeader;
    r.header.modelType = 9;  // sent as it is: the upload carries the code, not a name
    std::optional<std::u16string> doc = BuildDataUploadRequest(r);
    ASSERT_TRUE(doc);
    // Only the tail from DeviceType on is pinned, so find is used rather than full equality. The
    // empty containers appear as <DayInfo/> and <HourInfo/>.
    EXPECT_NE(doc->find(u"<DeviceType>9</DeviceType>\r\n<DayPackage>0</"
                        u"DayPackage>\r\n<HourPackage>0</HourPackage>"
                        u"\r\n<DayInfo/>\r\n<HourInfo/>\r\n</xml>\r\n"),
              std::u16string::npos)
        << U8(*doc);
}

TEST(RequestBuilders, FixedPointIgnoresTheLocaleAndKeepsSixDecimals) {
    DataUploadRequest r;
    r.header = kHeader;
    UploadDay d = Day(u"20240301", 1, 1);
    // Six decimals are kept, and the expected text for this value is 123456.789012.
    d.calorieConsumed = 123456.7890125;
    // This value rounds to zero at six places but keeps its minus sign: -0.000000.
    d.fatConsumed = -0.0000004;
    // 1e7 is written out in full with six decimals, not in exponent form.
    d.exerciseAmount = 1e7;
    r.days = {d};
    // A null name only queries the locale. The result is copied because a later setlocale call may
    // overwrite the buffer it points to.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // where installed, printf would write commas
    std::optional<std::u16string> doc = BuildDataUploadRequest(r);
    // The old locale is restored before any assertion can end the test, so later tests never run
    // under the changed numeric locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->find(u"<CalorieConsumed>123456.789012</"
                        u"CalorieConsumed>\r\n<FatConsumed>-0.000000</FatConsumed>"
                        u"\r\n<ExerciseAmount>10000000.000000</ExerciseAmount>"),
              std::u16string::npos)
        << U8(*doc);
}

// Models 1 to 6 are known and 0 and 7 are not. Commands that write a DeviceType refuse unknown
// models, while SetTimezone, which has none, builds for every model.
TEST(RequestBuilders, ModelsEachCommandAccepts) {
    for (int model = 0; model <= 7; ++model) {
        RequestHeader h{u"20240301093015", u"S", model};
        bool known = model >= 1 && model <= 6;
        EXPECT_EQ(BuildVerificationRequest({h, u"u", u"1"}).has_value(), known) << model;
        EXPECT_EQ(BuildSynchronizedRequest({h}).has_value(), known) << model;
        // The lookup and the bind check know no QS322.
        BindingQueryRequest query;
        query.header = h;
        EXPECT_EQ(BuildBindingQueryRequest(query).has_value(), known && model != 3) << model;
        EXPECT_EQ(BuildServerURLRequest({h}).has_value(), known && model != 3) << model;
        // Commands without DeviceType do not care.
        EXPECT_TRUE(BuildSetTimezoneRequest({h, u"Asia,+08"}).has_value()) << model;
    }
    // Passing an error string makes the refusal explain itself; for model 3 it names the model
    // number.
    std::string error;
    BindingQueryRequest qs322;
    qs322.header = {u"1", u"S", 3};
    EXPECT_FALSE(BuildBindingQueryRequest(qs322, &error));
    EXPECT_EQ(error, "model type 3 is not supported");
    // Model 6 under kBinding has a device type name. Both char16_t strings are viewed as bytes
    // only so EXPECT_STREQ can compare them.
    EXPECT_STREQ(reinterpret_cast<const char*>(DeviceTypeName(Command::kBinding, 6)),
                 reinterpret_cast<const char*>(u"QS543"));
}

// Each case puts one character GBK cannot encode into a single field. The build must fail, and the
// error must name the field, the code point and GBK.
TEST(RequestBuilders, TextTheCodePageCannotHoldIsRefusedNotReplaced) {
    struct Case {
        const char* name;
        std::function<std::optional<std::u16string>(std::string*)> build;
        const char* field;
    } cases[] = {
        {"user name",
         [](std::string* e) {
             // U+1F600 lies outside the BMP and arrives as a surrogate pair, yet the error reports
             // the single code point.
             return BuildVerificationRequest({kHeader, U("小明\U0001F600"), u"1"}, e);
         },
         "UserName holds U+1F600"},
        {"password",
         [](std::string* e) {
             return BuildBindingRequest({kHeader, u"u", U("pw\u20a9"), u"1"}, e);
         },
         "Password holds U+20A9"},
        {"log",
         [](std::string* e) {
             return BuildLogCommitRequest({kHeader, u"", u"", U("ok \U0001F6B6")}, e);
         },
         "LogData holds U+1F6B6"},
        {"lone surrogate",
         [](std::string* e) {
             std::u16string bad = u"a";
             // 0xDC00 is a low surrogate with no high half before it, so it is no code point at
             // all. It is refused the same way, and the error reports the unit as U+DC00.
             bad += char16_t(0xDC00);
             return BuildRegistrationRequest({kHeader, bad, u"1", u"2"}, e);
         },
         "UserName holds U+DC00"},
        {"serial",
         [](std::string* e) {
             // The serial from the header is checked as well, not only the command's own fields.
             return BuildServerURLRequest({{u"1", U("SN\u0E01"), 2}}, e);
         },
         "DeviceSerial holds U+0E01"},
        {"day date",
         [](std::string* e) {
             DataUploadRequest r;
             r.header = kHeader;
             // Day dates inside an upload are checked too, and the error names the datetime
             // attribute.
             r.days = {Day(U("2024\U0001F6060301").c_str(), 1, 1)};
             return BuildDataUploadRequest(r, e);
         },
         "datetime holds U+1F606"},
    };
    for (const Case& c : cases) {
        std::string error;
        // A refused build returns an empty optional, which EXPECT_FALSE tests directly.
        EXPECT_FALSE(c.build(&error)) << c.name;
        EXPECT_NE(error.find(c.field), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find("GBK"), std::string::npos) << error;
    }
    // Everything GBK holds goes through, rare characters and full-width forms included.
    EXPECT_TRUE(BuildVerificationRequest({kHeader, U("龘ＡＢ"), u"1"}));
}

}  // namespace
}  // namespace podrix

namespace podrix {
namespace {

// The wrapper is a four-line XML head, the Base64 ciphertext, and a closing tail of two lines.
TEST(RequestWrapper, FourLinesAroundTheCiphertextAndBackAgain) {
    std::u16string document = *BuildBindingRequest({kHeader, testing::U("小明"), u"pw", u"1"});
    std::optional<std::u16string> wrapper = EncryptRequest(document, kHeader.deviceSerial);
    ASSERT_TRUE(wrapper);
    // In the wrapper the 16-character serial gains eight leading zeros, 24 characters in all.
    const std::u16string head =
        u"<xml>\r\n<encryption>YES</encryption>\r\n<deviceserial>00000000QS530A1234567890</"
        u"deviceserial>\r\n"
        u"<clientversion>4.1.0</clientversion>\r\n<ciphertext>";
    ASSERT_EQ(wrapper->substr(0, head.size()), head);
    const std::u16string tail = u"</ciphertext>\r\n</xml>\r\n";
    ASSERT_EQ(wrapper->substr(wrapper->size() - tail.size()), tail);
    // The part between head and tail must be Base64: its length a multiple of four, with only the
    // standard alphabet and = padding.
    std::string base64 =
        testing::U8(wrapper->substr(head.size(), wrapper->size() - head.size() - tail.size()));
    EXPECT_EQ(base64.size() % 4, 0u);
    EXPECT_EQ(base64.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);

    WrapperFields fields;
    // ReadWrapper gives back the padded serial, and decryption returns the exact UTF-16 document,
    // Chinese user name included, so the code-page round trip loses nothing.
    ASSERT_TRUE(ReadWrapper(*wrapper, fields));
    EXPECT_EQ(fields.deviceSerial, u"00000000QS530A1234567890");
    EXPECT_EQ(DecryptRequest(*wrapper), document);

    // Text the code page cannot hold never reaches the cipher; a serial too long for the key
    // neither.
    std::string error;
    EXPECT_FALSE(EncryptRequest(testing::U("<xml>\U0001F600</xml>"), kHeader.deviceSerial, &error));
    EXPECT_NE(error.find("U+1F600"), std::string::npos) << error;
    EXPECT_FALSE(EncryptRequest(document, u"1234567890123456789012345", &error));
    // Invalid Base64 inside ciphertext and text that is not XML both fail decryption rather than
    // returning some output.
    EXPECT_FALSE(DecryptRequest(u"<xml><ciphertext>not base64!</ciphertext></xml>", &error));
    EXPECT_FALSE(DecryptRequest(u"plain text", &error));
}

TEST(RequestWrapper, PlaintextIsTheDocumentInTheCodePage) {
    const std::u16string ascii = u"<xml>\r\n<a>1</a>\r\n</xml>\r\n";
    // ASCII text comes through byte for byte, CR LF included.
    EXPECT_EQ(RequestPlaintext(ascii), "<xml>\r\n<a>1</a>\r\n</xml>\r\n");
    EXPECT_EQ(RequestPlaintext(testing::U("<a>步</a>")), "<a>\xb2\xbd</a>");
    testing::ScopedEnv wide("PODRIX_CODE_PAGE", "UTF-16LE");  // a code page that is not ASCII-based
    // Under a UTF-16LE code page each ASCII character is followed by a zero byte. The explicit
    // length 8 keeps those embedded zeros in the std::string.
    EXPECT_EQ(RequestPlaintext(u"<a/>"), std::string("<\0a\0/\0>\0", 8));
}

}  // namespace
}  // namespace podrix
