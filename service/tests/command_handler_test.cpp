// The service's rules, driven in-process with a fake clock: registration, binding and rebinding,
// uploads and what the bind check reports, the settings commands and refused requests.
#include "service/command_handler.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "foundation/clock.h"
#include "net/wire/cipher.h"
#include "service/admin_commands.h"
#include "service/service_crypto.h"
#include "service/service_store.h"
#include "service/tests/service_test_support.h"

namespace podrix::service {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using testing::Header;
using testing::Upload;
using testing::Wrap;

// Two pedometer serials: kSerial is the device most tests bind; kOther is the second device an
// account switches to or registers from.
constexpr char kSerial[] = "QS530A0000001234";
constexpr char kOther[] = "QS530B0000005678";

class HandlerTest : public ::testing::Test {
protected:
    // The fake clock starts at 2024-03-15 10:15:00 with TZ=UTC. m_tz has already set TZ because
    // members are built before SetUp runs, and tzset makes the C library reread it, so
    // FromLocalTime reads this date as UTC. The bind check's stamps then read "20240315101500",
    // and "today" is the 15th, the day the "from tomorrow" and "uploaded today" cases depend on.
    void SetUp() override {
        ::tzset();
        m_clock.Set(FromLocalTime(LocalTime{2024, 3, 15, 10, 15, 0, 0}));
        std::string error;
        // The store lives in this test's own temporary directory, so every test starts with no
        // users, devices or records.
        m_store = ServiceStore::Open(m_dir / "service.db", &error);
        ASSERT_TRUE(m_store) << error;
        m_handler = std::make_unique<CommandHandler>(
            *m_store,
            HandlerOptions{"http://127.0.0.1:1/Myservice/services/Myservice", "http://web"});
    }

    // Runs one request text through the handler and turns the UTF-8 answer into UTF-16, the form
    // the Read*Response parsers take.
    std::u16string Data(const std::string& in0) {
        return Utf8ToWide(m_handler->HandleData(in0, "test"));
    }

    // Each helper below builds one command for `serial`, wraps it with that serial, runs it
    // through Data and parses the answer. A reply that does not parse fails the test through
    // EXPECT_TRUE, but the helper still returns whatever the response holds.
    int Register(const std::string& serial, const std::string& name, const std::string& mobile,
                 const std::string& code) {
        RegistrationRequest r{Header(serial), Utf8ToWide(name), Utf8ToWide(mobile),
                              Utf8ToWide(code)};
        BasicResponse resp;
        EXPECT_TRUE(
            ReadRegistrationResponse(Data(Wrap(BuildRegistrationRequest(r), serial)), resp));
        return resp.resultCode;
    }
    BasicResponse Verify(const std::string& serial, const std::string& name,
                         const std::string& mobile) {
        VerificationRequest r{Header(serial), Utf8ToWide(name), Utf8ToWide(mobile)};
        BasicResponse resp;
        EXPECT_TRUE(
            ReadVerificationResponse(Data(Wrap(BuildVerificationRequest(r), serial)), resp));
        return resp;
    }
    BindingResponse Bind(const std::string& serial, const std::string& name,
                         const std::string& password, const std::string& flag) {
        BindingRequest r{Header(serial), Utf8ToWide(name), Utf8ToWide(password), Utf8ToWide(flag)};
        BindingResponse resp;
        EXPECT_TRUE(ReadBindingResponse(Data(Wrap(BuildBindingRequest(r), serial)), resp));
        return resp;
    }
    // The wrapper's serial is taken from the request's own header, so an upload is sent as the
    // device it names.
    DataUploadResponse Send(const DataUploadRequest& request) {
        std::string serial = WideToUtf8(request.header.deviceSerial);
        DataUploadResponse resp;
        EXPECT_TRUE(
            ReadDataUploadResponse(Data(Wrap(BuildDataUploadRequest(request), serial)), resp));
        return resp;
    }
    BindingQueryResponse Query(const std::string& serial) {
        BindingQueryRequest r;
        r.header = Header(serial);
        BindingQueryResponse resp;
        EXPECT_TRUE(
            ReadBindingQueryResponse(Data(Wrap(BuildBindingQueryRequest(r), serial)), resp));
        return resp;
    }
    // Stores the user with only the hash of the password and a fixed creation stamp. A failing
    // ASSERT_TRUE here returns from this helper only, not from the calling test.
    void AddUser(const std::string& name, const std::string& mobile, const std::string& password) {
        ASSERT_TRUE(m_store->AddUser(name, mobile, HashPassword(password), "20240101000000"));
    }
    // Moves the fake clock a whole day, which is what makes a pending "from tomorrow" binding the
    // current one in the tests below.
    void NextDay() { m_clock.Advance(std::chrono::hours(24)); }
    // Everything the service holds of `serial`, every field of every record, as the admin
    // "dump" prints it.
    std::string Dump(const std::string& serial) {
        // Comparing the whole text before and after a request shows that nothing stored for the
        // device changed, field by field.
        std::ostringstream out, err;
        EXPECT_EQ(RunAdminCommand(*m_store, {"dump", serial}, out, err), 0) << err.str();
        return out.str();
    }

    // Both variables are declared first, so they are set before SetUp runs and outlive the store
    // and the handler. PODRIX_CONFIG names a file that does not exist.
    ScopedEnv m_tz{"TZ", "UTC"};
    ScopedEnv m_config{"PODRIX_CONFIG", "/nonexistent/podrix.conf"};
    TempDir m_dir;
    // m_scoped takes m_clock by reference, so m_clock must be declared above it: members are built
    // in declaration order and destroyed in reverse.
    FakeClock m_clock;
    ScopedClock m_scoped{m_clock};
    // m_handler is built from *m_store and declared after it, so it is destroyed first and does
    // not outlive the store it uses.
    std::unique_ptr<ServiceStore> m_store;
    std::unique_ptr<CommandHandler> m_handler;
};

TEST_F(HandlerTest, NameCheckAnswersTheClientsTexts) {
    AddUser("walker", "13800000000", "000000");
    // The cases cover a taken name, a space and an underscore (neither a digit, a letter nor a Han
    // character), two letters, and the length edge, which lies between seven Han characters
    // (accepted) and eight (refused).
    struct Case {
        const char* name;
        int code;
        const char* message;
    } cases[] = {
        {"walker", 2000, "(0017)该用户名已被占用，请您重新填写用户名"},
        {"bad name", 2002, "(0039)用户名中只能包含数字、英文字母或者汉字"},
        {"a_b", 2002, "(0039)用户名中只能包含数字、英文字母或者汉字"},
        {"ab", 2002, "用户名不能小于3个字符或大于15个字符(0013)"},
        {"八个汉字八个汉字", 2002, "用户名不能小于3个字符或大于15个字符(0013)"},
        {"七个汉字七个汉", 0, ""},
        {"newWalker1", 0, ""},
    };
    // Each check sends an empty mobile number, so only the name is judged. A passing name answers
    // 0 with an empty message.
    for (const Case& c : cases) {
        BasicResponse r = Verify(kSerial, c.name, "");
        EXPECT_EQ(r.resultCode, c.code) << c.name;
        EXPECT_EQ(WideToUtf8(r.message), c.message) << c.name;
    }
    EXPECT_FALSE(m_store->LastCode()) << "a name check issues no code";
}

TEST_F(HandlerTest, RegistrationChecksTheCodeAndBindsTheDevice) {
    AddUser("taken", "13900000000", "000000");
    // A ten-digit number is refused as a bad mobile, and a number already held by "taken" is
    // refused as taken. Neither check issues a code.
    EXPECT_EQ(Verify(kSerial, "runner", "1390000000").resultCode, kBadMobile);
    EXPECT_EQ(Verify(kSerial, "runner", "13900000000").resultCode, kMobileTaken);
    EXPECT_EQ(Register(kSerial, "runner", "13711112222", "123456"), kWrongCode)
        << "no code issued yet";

    ASSERT_EQ(Verify(kSerial, "runner", "13711112222").resultCode, kOk);
    auto code = m_store->FindCode("13711112222");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->code.size(), 6u);
    // Picks a six-digit code that differs from the issued one, whatever its digits.
    std::string wrong = code->code == "000000" ? "000001" : "000000";
    EXPECT_EQ(Register(kSerial, "runner", "13711112222", wrong), kWrongCode);
    // A correct code with a taken name is refused as kNameTaken without using the code up: the
    // same code is still there to expire two lines below.
    EXPECT_EQ(Register(kSerial, "taken", "13711112222", code->code), kNameTaken);
    // A code lasts under 600 seconds. Here it is expired 600 s after issue, while below a fresh
    // code used 599 s after issue still registers.
    m_clock.Advance(std::chrono::seconds(600));
    EXPECT_EQ(Register(kSerial, "runner", "13711112222", code->code), kExpiredCode);

    // A second check issues a new code for the same number, and FindCode now returns that one.
    ASSERT_EQ(Verify(kSerial, "runner", "13711112222").resultCode, kOk);
    code = m_store->FindCode("13711112222");
    m_clock.Advance(std::chrono::seconds(599));
    EXPECT_EQ(Register(kSerial, "runner", "13711112222", code->code), kOk);
    EXPECT_FALSE(m_store->FindCode("13711112222")) << "a code is used once";

    // Registering also binds the sending device, so the bind check at once names the new user.
    BindingQueryResponse q = Query(kSerial);
    EXPECT_EQ(q.resultCode, kOk);
    EXPECT_EQ(WideToUtf8(q.userName), "runner");
    // The password is the mobile number's last six digits, and only its hash is kept.
    auto user = m_store->FindUserByName("runner");
    EXPECT_TRUE(VerifyPassword("112222", user->passwordHash));
    EXPECT_EQ(user->passwordHash.find("112222"), std::string::npos);
}

TEST_F(HandlerTest, FallbackCodeRegistersWithoutAMessageAndCanBeSwitchedOff) {
    // Registers with the fixed code "407316" without any name check having issued a code first.
    EXPECT_EQ(Register(kSerial, "fallback", "13600000001", "407316"), kOk);
    // Setting PODRIX_SERVICE_FALLBACK_CODE to an empty value turns the fixed code off. The second
    // registration uses another device, name and number, so the code is the only thing that
    // differs.
    ScopedEnv off("PODRIX_SERVICE_FALLBACK_CODE", "");
    EXPECT_EQ(Register(kOther, "fallback2", "13600000002", "407316"), kWrongCode);
}

TEST_F(HandlerTest, AccountsBusySwitchAnswersTheAccountCommandsBusyAndChangesNothing) {
    AddUser("anna", "13000000001", "111111");
    // With the accounts switch on, the name check, the number check, registration and binding all
    // answer kBusy. The two lines after them show that no user was created and no binding opened.
    ASSERT_TRUE(m_store->SetAccountsBusy(true));
    EXPECT_EQ(Verify(kSerial, "runner", "").resultCode, kBusy);
    EXPECT_EQ(Verify(kSerial, "runner", "13711112222").resultCode, kBusy);
    EXPECT_EQ(Register(kSerial, "runner", "13711112222", "407316"), kBusy);
    EXPECT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kBusy);
    EXPECT_FALSE(m_store->FindUserByName("runner"));
    EXPECT_FALSE(m_store->OpenBindingOfDevice(kSerial));
    // With the switch off the same binding goes through, so the refusals left nothing behind that
    // blocks it.
    ASSERT_TRUE(m_store->SetAccountsBusy(false));
    EXPECT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
}

TEST_F(HandlerTest, BindingRefusesBadLoginsAndAsksBeforeTakingAnotherAccountsDevice) {
    AddUser("anna", "13000000001", "111111");
    AddUser("bert", "13000000002", "222222");
    // An unknown name and a wrong password for a known name each get their own code.
    EXPECT_EQ(Bind(kSerial, "nobody", "111111", "0").resultCode, kUnknownUser);
    EXPECT_EQ(Bind(kSerial, "anna", "wrong", "0").resultCode, kWrongPassword);

    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    EXPECT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk)
        << "binding again changes nothing";
    // Five days from the 10th, so anna holds the 10th to the 14th on this device.
    ASSERT_EQ(Send(Upload(kSerial, "20240310", 5)).resultCode, kOk);

    // bert wants anna's pedometer: asked, then "from tomorrow".
    EXPECT_EQ(Bind(kSerial, "bert", "222222", "0").resultCode, kOtherAccountData);
    EXPECT_EQ(Bind(kSerial, "bert", "222222", "2").resultCode, kBoundFromTomorrow);
    EXPECT_EQ(Bind(kSerial, "bert", "222222", "0").resultCode, kAlreadyBoundFromTomorrow);
    // While the switch is pending, an upload is answered kBoundFromTomorrow instead of kOk.
    EXPECT_EQ(Send(Upload(kSerial, "20240315", 1)).resultCode, kBoundFromTomorrow);
    EXPECT_EQ(Query(kSerial).lastUploadDate, u"20240316000000") << "older days are anna's";

    // On the 16th the binding is bert's. The upload covers the 12th to the 16th, and only the 16th
    // is stored for him: the 12th to the 14th stay anna's and the 15th is not stored, so 5 + 1 = 6
    // days.
    NextDay();
    ASSERT_EQ(Send(Upload(kSerial, "20240312", 5)).resultCode, kOk);
    auto days = m_store->Days(kSerial);
    ASSERT_EQ(days.size(), 6u) << "anna's five days plus bert's 16th only";
    // Held counts the days each account has on this device: five for anna, one for bert.
    EXPECT_EQ(m_store->Held(kSerial, m_store->FindUserByName("anna")->id).days, 5);
    EXPECT_EQ(m_store->Held(kSerial, m_store->FindUserByName("bert")->id).days, 1);
}

TEST_F(HandlerTest, OverwriteDropsTheOtherAccountsRecords) {
    AddUser("anna", "13000000001", "111111");
    AddUser("bert", "13000000002", "222222");
    // Flag "1" takes the device at once. Anna's days are dropped, and the bind check answers bert
    // with the empty-history date 19000101000000, the same date a fresh binding gets.
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    ASSERT_EQ(Send(Upload(kSerial, "20240310", 5)).resultCode, kOk);
    ASSERT_EQ(Bind(kSerial, "bert", "222222", "1").resultCode, kOk);
    EXPECT_TRUE(m_store->Days(kSerial).empty());
    EXPECT_EQ(WideToUtf8(Query(kSerial).userName), "bert");
    EXPECT_EQ(Query(kSerial).lastUploadDate, u"19000101000000");
}

TEST_F(HandlerTest, SwitchingPedometersAsksAboutTheOldOneFirst) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    // Three days from the 10th, so the old device last uploaded the 12th, not today, the 15th.
    ASSERT_EQ(Send(Upload(kSerial, "20240310", 3)).resultCode, kOk);
    // Nothing uploaded from the old pedometer today: it may hold more.
    EXPECT_EQ(Bind(kOther, "anna", "111111", "0").resultCode, kOldDeviceNotUploaded);
    // Flag "3" confirms the switch: kOther becomes anna's and kSerial is left with no account.
    EXPECT_EQ(Bind(kOther, "anna", "111111", "3").resultCode, kOk);
    EXPECT_EQ(Query(kSerial).resultCode, kDeviceUnbound) << "the old pedometer is released";
    EXPECT_EQ(WideToUtf8(Query(kOther).userName), "anna");

    // Uploaded today: no question. A switch still pending is not switched again.
    ASSERT_EQ(Send(Upload(kOther, "20240315", 1)).resultCode, kOk);
    // kOther uploaded today, so switching anna back to kSerial needs no confirming flag.
    EXPECT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    AddUser("bert", "13000000002", "222222");
    const std::string bertsOwn = "QS530C0000009999";
    ASSERT_EQ(Bind(bertsOwn, "bert", "222222", "0").resultCode, kOk);
    ASSERT_EQ(Send(Upload(bertsOwn, "20240315", 1)).resultCode, kOk);
    // bert binds kSerial from tomorrow, so bertsOwn stays his until then. His switch to a third
    // device with "3" is then refused as kUserHasDevice.
    ASSERT_EQ(Bind(kSerial, "bert", "222222", "2").resultCode, kBoundFromTomorrow);
    EXPECT_EQ(Bind("QS530D0000000001", "bert", "222222", "3").resultCode, kUserHasDevice);
}

TEST_F(HandlerTest, UploadsAreIdempotentAndTheBindCheckReportsWhatIsHeld) {
    // An unknown serial gets kDeviceUnbound from the bind check and for an upload.
    EXPECT_EQ(Query(kSerial).resultCode, kDeviceUnbound);
    EXPECT_EQ(Send(Upload(kSerial, "20240310", 2)).resultCode, kDeviceUnbound);
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);

    // A bound device with no records answers the empty-history date and -1 for both last ids.
    BindingQueryResponse empty = Query(kSerial);
    EXPECT_EQ(empty.lastUploadDate, u"19000101000000");
    EXPECT_EQ(empty.lastDayId, -1);
    EXPECT_EQ(empty.lastHourId, -1);

    // Two records in one hour stay two; hour24/25 are the next day's hours 0 and 1.
    DataUploadRequest upload = Upload(kSerial, "20240310", 3, 2, 2);
    // Adds a second record to slot 24 of the third day, the 12th, so it lands in hour 0 of the
    // 13th with hourpacket 900.
    upload.hourGroups[2].slots[24].push_back(UploadHour{{1, 2, 3, 4}, 900});
    DataUploadResponse first = Send(upload);
    ASSERT_EQ(first.resultCode, kOk);
    // The upload's answer carries a login address under the handler's web base.
    EXPECT_EQ(first.url.rfind(u"http://web/web/login?token=", 0), 0u);
    // The same upload again leaves every stored record, field by field, as it was.
    const std::string before = Dump(kSerial);
    EXPECT_EQ(Send(upload).resultCode, kOk);
    EXPECT_EQ(Dump(kSerial), before);
    // Repeating the upload adds nothing: there are still three days.
    EXPECT_EQ(m_store->Days(kSerial).size(), 3u);
    auto hours = m_store->Hours(kSerial);
    ASSERT_EQ(hours.size(), 13u);
    // The last hour is the one added above, keyed as the 13th at hour 00. Its hourpacket, 900, is
    // what the bind check answers as lastHourId.
    EXPECT_EQ(hours.back().hourKey, "2024031300");
    EXPECT_EQ(hours.back().hourpacket, 900);

    BindingQueryResponse q = Query(kSerial);
    // The record in slot 24 moves the last upload date to the 13th at midnight.
    EXPECT_EQ(q.lastUploadDate, u"20240313000000");
    EXPECT_EQ(q.lastDayId, 12);
    EXPECT_EQ(q.lastHourId, 900);
    // The stamp and initDate are the fake clock's time. With no timezone command sent the zone is
    // "Asia" with 8, and with no update settings the update address is empty.
    EXPECT_EQ(q.timeStamp, u"20240315101500");
    EXPECT_EQ(q.timeZoneText, u"Asia");
    EXPECT_EQ(q.timeZone, 8);
    EXPECT_EQ(q.updateUrl, u"");
    EXPECT_EQ(q.initDate, u"20240315101500");
}

TEST_F(HandlerTest, DeviceStateGatesUploads) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    // The global busy switch refuses uploads with kBusy. Once it is off, a lost device is refused
    // with kDeviceLost both for uploads and for the bind check, and neither refused upload stores
    // a day.
    ASSERT_TRUE(m_store->SetBusy(true));
    EXPECT_EQ(Send(Upload(kSerial, "20240310", 1)).resultCode, kBusy);
    ASSERT_TRUE(m_store->SetBusy(false));
    ASSERT_TRUE(m_store->SetDeviceLost(kSerial, true, "20240315000000"));
    EXPECT_EQ(Send(Upload(kSerial, "20240310", 1)).resultCode, kDeviceLost);
    EXPECT_EQ(Query(kSerial).resultCode, kDeviceLost);
    EXPECT_TRUE(m_store->Days(kSerial).empty());
}

TEST_F(HandlerTest, UpdateUrlOnlyForOlderClients) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    // A latest client version named 4.1.0 leaves the update address empty; 4.1.1 brings it.
    ScopedEnv url("PODRIX_SERVICE_UPDATE_URL", "http://update/podrixUpdate");
    ScopedEnv same("PODRIX_SERVICE_LATEST_CLIENT", "4.1.0");
    EXPECT_EQ(Query(kSerial).updateUrl, u"");
    // The inner ScopedEnv replaces the value `same` set while both are in scope.
    ScopedEnv newer("PODRIX_SERVICE_LATEST_CLIENT", "4.1.1");
    EXPECT_EQ(Query(kSerial).updateUrl, u"http://update/podrixUpdate");
}

TEST_F(HandlerTest, SettingsCommandsAreStoredForTheOwner) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);

    // Goal steps, weight and step width, which are read back below from the bind check.
    SynchronizedRequest sync{Header(kSerial), 12000, 65, 72};
    BasicResponse syncResp;
    ASSERT_TRUE(
        ReadSynchronizedResponse(Data(Wrap(BuildSynchronizedRequest(sync), kSerial)), syncResp));
    EXPECT_EQ(syncResp.resultCode, kOk);

    // The settings commands answer text codes, with "0000" for success. A rule of two
    // ';'-separated groups is taken; a single group is refused.
    AddtionRuleRequest rule{Header(kSerial), u"6,7,8#3000;18,19,20#4000"};
    AddtionRuleResponse ruleResp;
    ASSERT_TRUE(
        ReadAddtionRuleResponse(Data(Wrap(BuildAddtionRuleRequest(rule), kSerial)), ruleResp));
    EXPECT_EQ(ruleResp.resultCode, u"0000");
    AddtionRuleRequest badRule{Header(kSerial), u"6,7,8#3000"};
    ASSERT_TRUE(
        ReadAddtionRuleResponse(Data(Wrap(BuildAddtionRuleRequest(badRule), kSerial)), ruleResp));
    EXPECT_NE(ruleResp.resultCode, u"0000");

    // "America,-05" is stored as the text America and the offset -5, both read back from the bind
    // check.
    SetTimezoneRequest zone{Header(kSerial), u"America,-05"};
    SetTimezoneResponse zoneResp;
    ASSERT_TRUE(
        ReadSetTimezoneResponse(Data(Wrap(BuildSetTimezoneRequest(zone), kSerial)), zoneResp));
    EXPECT_EQ(zoneResp.resultCode, u"0000");

    BindingQueryResponse q = Query(kSerial);
    EXPECT_EQ(q.goalStepNum, 12000);
    EXPECT_EQ(q.weight, 65);
    EXPECT_EQ(q.stepWidth, 72);
    EXPECT_EQ(q.timeZoneText, u"America");
    EXPECT_EQ(q.timeZone, -5);
    // The stored rule comes back in the binding answer.
    EXPECT_EQ(Bind(kSerial, "anna", "111111", "0").addtionrule, u"6,7,8#3000;18,19,20#4000");

    GetCompetitionRuleResponse rules;
    ASSERT_TRUE(ReadGetCompetitionRuleResponse(
        Data(Wrap(BuildGetCompetitionRuleRequest(GetCompetitionRuleRequest{Header(kSerial)}),
                  kSerial)),
        rules));
    EXPECT_EQ(rules.savedRule, u"6,7,8#3000;18,19,20#4000");
    // The active rules listed are as many as the store holds, and there is at least one.
    EXPECT_EQ(rules.activeRules.size(), m_store->Rules().size());
    EXPECT_FALSE(rules.activeRules.empty());
}

// The refusal switch makes each settings command fail as often as asked, then work again.
TEST_F(HandlerTest, SettingsRefusalsAreUsedUpOneByOne) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    // The two refusals are shared across commands. The timezone command uses the first, the sync
    // the second (answering 9999), and the next timezone command is stored, so the bind check
    // shows +9.
    ASSERT_TRUE(m_store->SetSettingsRefusals(2));
    auto zoneCode = [&] {
        SetTimezoneResponse resp;
        EXPECT_TRUE(ReadSetTimezoneResponse(
            Data(Wrap(BuildSetTimezoneRequest({Header(kSerial), u"Asia,+09"}), kSerial)), resp));
        return resp.resultCode;
    };
    EXPECT_NE(zoneCode(), u"0000");
    SynchronizedRequest sync{Header(kSerial), 12000, 65, 72};
    BasicResponse syncResp;
    ASSERT_TRUE(
        ReadSynchronizedResponse(Data(Wrap(BuildSynchronizedRequest(sync), kSerial)), syncResp));
    EXPECT_EQ(syncResp.resultCode, 9999);
    EXPECT_EQ(zoneCode(), u"0000");
    EXPECT_EQ(Query(kSerial).timeZone, 9);
}

TEST_F(HandlerTest, WebLoginTokensWorkOnceAndExpire) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    auto login = [&] {
        LoginWebResponse resp;
        EXPECT_TRUE(ReadLoginWebResponse(
            Data(Wrap(BuildLoginWebRequest(LoginWebRequest{Header(kSerial), 2}), kSerial)), resp));
        EXPECT_EQ(resp.resultCode, kOk);
        std::string url = WideToUtf8(resp.url);
        std::size_t at = url.find("token=");
        // The token is read as the 32 characters after "token=" in the address.
        return url.substr(at + 6, 32);
    };
    std::string token = login();
    // A token redeems once, to its user's name, and is then gone.
    EXPECT_EQ(m_handler->RedeemLoginToken(token), std::optional<std::string>("anna"));
    EXPECT_FALSE(m_handler->RedeemLoginToken(token)) << "used once";
    token = login();
    // A fresh token no longer redeems 601 s after it was issued.
    m_clock.Advance(std::chrono::seconds(601));
    EXPECT_FALSE(m_handler->RedeemLoginToken(token)) << "expired";
}

TEST_F(HandlerTest, LogsAreKeptBounded) {
    // Each log is capped at 2048 bytes, and two logs are kept per device.
    ScopedEnv size("PODRIX_SERVICE_LOG_MAX_BYTES", "2048");
    ScopedEnv kept("PODRIX_SERVICE_LOGS_KEPT", "2");
    for (int i = 0; i < 3; ++i) {
        // Three logs of 3006 bytes, each a run of 'a', 'b' or 'c' followed by "<end>&". Each is
        // over the cap and ends in characters that need escaping in transit.
        LogCommitRequest r{Header(kSerial), u"Linux", u"",
                           Utf8ToWide(std::string(3000, 'a' + i) + "<end>&")};
        BasicResponse resp;
        ASSERT_TRUE(ReadLogCommitResponse(Data(Wrap(BuildLogCommitRequest(r), kSerial)), resp));
        EXPECT_EQ(resp.resultCode, kOk);
    }
    auto logs = m_store->Logs(kSerial);
    // Only two logs remain. The second starts with 'c', so it is the third log sent, cut to its
    // last 2048 bytes; its tail from byte 2042 is the six characters "<end>&".
    ASSERT_EQ(logs.size(), 2u);
    ASSERT_EQ(logs[1].data.size(), 2048u);
    EXPECT_TRUE(logs[1].truncated);
    EXPECT_EQ(logs[1].data.substr(2042), "<end>&") << "the end of a log is kept, unescaped";
    EXPECT_EQ(logs[1].data[0], 'c');
}

// Records no pedometer makes refuse the whole upload with the bad-data code; what is held, and
// so the last numbers the bind check answers, stays as it was.
TEST_F(HandlerTest, UploadsWithImpossibleRecordsAreRefusedWhole) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    ASSERT_EQ(Send(Upload(kSerial, "20240310", 2)).resultCode, kOk);  // hourpackets 100-105
    const std::string held = Dump(kSerial);
    const BindingQueryResponse before = Query(kSerial);

    // Two days from the 12th with every hourpacket moved up by 6, continuing after the first
    // upload's numbers, so an untouched copy is a valid next upload.
    auto next = [&] {
        DataUploadRequest u = Upload(kSerial, "20240312", 2);  // hourpackets 106-111
        for (auto& g : u.hourGroups)
            for (auto& slot : g.slots)
                for (auto& h : slot) h.hourPacket += 6;
        return u;
    };
    struct Case {
        const char* what;
        DataUploadRequest request;
    } cases[] = {
        {"negative steps", next()},
        {"negative hour value", next()},
        {"negative daypacket", next()},
        {"negative hourpacket", next()},
        {"hours of a day not sent", next()},
    };
    // Each case breaks one field of its own copy. The fifth moves the second hour group to the
    // 20th, a day outside the two days the upload sends.
    cases[0].request.days[1].stepNumber = -5;
    cases[1].request.hourGroups[0].slots[9][0].values[0] = -1;
    cases[2].request.days[0].daypacket = -1;
    cases[3].request.hourGroups[1].slots[8][0].hourPacket = -4444;
    cases[4].request.hourGroups[1].date = u"20240320";
    for (const Case& c : cases) {
        DataUploadResponse resp = Send(c.request);
        EXPECT_EQ(resp.resultCode, 9005) << c.what;  // bad data
        EXPECT_FALSE(resp.message.empty()) << c.what;
        // After every refused case, the dump and all three last numbers still match what was held
        // before.
        EXPECT_EQ(Dump(kSerial), held) << c.what;
        const BindingQueryResponse after = Query(kSerial);
        EXPECT_EQ(after.lastHourId, before.lastHourId) << c.what;
        EXPECT_EQ(after.lastDayId, before.lastDayId) << c.what;
        EXPECT_EQ(after.lastUploadDate, before.lastUploadDate) << c.what;
    }
    // The same records with their own numbers are taken.
    EXPECT_EQ(Send(next()).resultCode, kOk);
    // The last shifted hourpacket, 111, is now the last hour id.
    EXPECT_EQ(Query(kSerial).lastHourId, 111);
}

// Requests the service cannot take: each gets its own code and nothing is stored.
TEST_F(HandlerTest, RefusedRequestsStoreNothing) {
    AddUser("anna", "13000000001", "111111");
    ASSERT_EQ(Bind(kSerial, "anna", "111111", "0").resultCode, kOk);
    // A valid wrapped upload, which the Base64 case alters.
    std::string good = Wrap(BuildDataUploadRequest(Upload(kSerial, "20240310", 2)), kSerial);
    // Replaces only the first occurrence; text without `from` is returned unchanged.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        std::size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The request document before encryption; the cases edit it and wrap it again themselves.
    std::u16string plainDoc = *BuildDataUploadRequest(Upload(kSerial, "20240310", 2));
    // Builds a wrapper by hand: the request's plaintext is encrypted under the key of `keySerial`,
    // Base64-encoded and put in the wrapper with that serial.
    auto wrapText = [&](const std::u16string& doc, const std::string& keySerial) {
        auto plain = RequestPlaintext(doc);
        auto cipher = EncryptWithKeySerial(keySerial, *plain);
        return WideToUtf8(BuildWrapper(keySerial, Base64Encode(*cipher)));
    };
    auto edited = [&](const std::u16string& from, const std::u16string& to) {
        std::u16string doc = plainDoc;
        // The search resumes after the inserted text, so a `to` that contains `from` is not
        // replaced again.
        for (std::size_t at = doc.find(from); at != std::u16string::npos;
             at = doc.find(from, at + to.size())) {
            doc.replace(at, from.size(), to);
        }
        // The key serial is the device serial with eight zeros in front, the same form the "other
        // key" case builds for kOther's serial.
        return wrapText(doc, "00000000" + std::string(kSerial));
    };
    // An unencrypted request gets the same 9001 as text that is not XML or not Base64. A key from
    // another device gives 9002, a document cut before its end 9003, an unknown command 9004. The
    // last four keep the command but rename a day field, set month 13, send three hour values
    // instead of four or name an hour slot past hour25, and each gets 9005.
    struct Case {
        const char* what;
        std::string in0;
        int code;
    } cases[] = {
        {"not XML", "garbage", 9001},
        {"plain request", WideToUtf8(plainDoc), 9001},
        {"bad Base64", replace(good, "<ciphertext>", "<ciphertext>*"), 9001},
        {"other key", wrapText(plainDoc, "00000000QS530B0000005678"), 9002},
        {"not a document",
         wrapText(u"<xml><commond>DataUpload</commond>", "00000000" + std::string(kSerial)), 9003},
        {"unknown command", edited(u"DataUpload", u"DataDownload"), 9004},
        {"missing day field", edited(u"StepNumber>", u"StepCount>"), 9005},
        {"bad date", edited(u"20240310", u"20241310"), 9005},
        {"bad hour values", edited(u">100,70,2,1<", u">100,70,2<"), 9005},
        {"unknown hour slot", edited(u"hour8", u"hour26"), 9005},
    };
    for (const Case& c : cases) {
        DataUploadResponse resp;
        std::u16string out = Data(c.in0);
        // Every refusal still comes back as an upload response with a message.
        ASSERT_TRUE(ReadDataUploadResponse(out, resp)) << c.what;
        EXPECT_EQ(resp.resultCode, c.code) << c.what;
        EXPECT_FALSE(resp.message.empty()) << c.what;
    }
    // Anna is bound, yet none of the refused requests stored a day or an hour.
    EXPECT_TRUE(m_store->Days(kSerial).empty());
    EXPECT_TRUE(m_store->Hours(kSerial).empty());
}

}  // namespace
}  // namespace podrix::service
