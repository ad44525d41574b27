/*
 * Exercises the registration and login forms and the chain of account forms without widgets. Each
 * case builds a fresh form on fake views and a fake host and drives it the way the dialog's events
 * and timers would. It then compares the recorded host calls and box strings with exact lists.
 * FormsTest adds a host to the control fixture, whose control object, fake server and fake desktop
 * let the success paths read a pedometer, upload and open a page. Box strings read "box
 * <id>/<kind>", with the server text after id 0.
 */
#include "client/forms/account/account_forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/control/podrix_control.h"
#include "client/control/testing/control_fakes.h"
#include "client/forms/account/bind_form.h"
#include "client/forms/account/registration_form.h"
#include "client/forms/account/testing/account_fakes.h"
#include "foundation/testing/temp_dir.h"
#include "net/wire/messages.h"

namespace podrix {
namespace {

using testing::FakeAccountHost;
using testing::FakeBindView;
using testing::FakeRegView;
using testing::Reading;
using testing::ScopedEnv;
using testing::TempDir;

// A control object that has read one pedometer of model `typeCode` bound to nobody, as the
// main dialog leaves it before it opens the account choice.
class FormsTest : public testing::ControlFixture {
protected:
    // Writes a reading of the given model and lets the server refuse the bind with 1001, so
    // active() reports a new device. It then sets the bind result back to 0 so the forms' own bind
    // succeeds. The reading must exist before active() runs.
    void ReadUnboundPedometer(int typeCode = 4) {
        Reading reading;
        reading.typeCode = typeCode;
        reading.Write(DataDir());
        m_server.bindResult = 1001;
        WideString message;
        // ASSERT_EQ in a void helper returns only from the helper; the calling test goes on.
        ASSERT_EQ(m_control.active(typeCode, message), kActiveNewDevice);
        m_server.bindResult = 0;  // the account forms bind it
    }

    // One host serves the whole test, so forms built on it in the same test share one call list,
    // as in the no-data test.
    FakeAccountHost m_host;
};

// Name lengths are code-page bytes, two per Chinese character: seven characters make 14 bytes and
// are accepted, eight make 16 and are too long. Full-width letters fold to ASCII and set
// fullWidth. The full-width blank is dropped without setting it, and a character outside the code
// page marks the name unsupported.
TEST(UserNameTest, LengthIsCountedInCodePageBytesAndFullWidthIsFoldedOrRefused) {
    struct Case {
        const char* utf8;
        size_t bytes;
        bool fullWidth;
        bool unsupported;
        const char* folded;
    } cases[] = {
        {"abc", 3, false, false, "abc"},
        {"走路的人们好吗", 14, false, false, "走路的人们好吗"},      // 7 Chinese: accepted
        {"走路的人们好吗啊", 16, false, false, "走路的人们好吗啊"},  // 8 Chinese: too long
        {"埃及人", 6, false, false, "埃及人"},  // "埃" is B0 A3: 0xA3 only as a trail byte
        {"ａｂｃ", 3, true, false, "abc"},
        {"ab　c", 3, false, false, "abc"},  // the full-width blank is dropped
        {"a😀b", 3, false, true, nullptr},
    };
    for (const Case& c : cases) {
        const CheckedName n = CheckUserName(c.utf8);
        // The byte count is checked only for names the code page can hold.
        if (!c.unsupported) {
            EXPECT_EQ(n.narrow.size(), c.bytes) << c.utf8;
        }
        EXPECT_EQ(n.fullWidth, c.fullWidth) << c.utf8;
        EXPECT_EQ(n.unsupported, c.unsupported) << c.utf8;
        // NarrowToUtf8 turns the folded bytes back into UTF-8 so they can be compared with the
        // table's column.
        if (c.folded != nullptr) {
            EXPECT_EQ(NarrowToUtf8(n.narrow), c.folded) << c.utf8;
        }
    }
}

// Each failing case breaks one check, and the table shows that the name is checked before the
// mobile. A too-short, empty or too-long name gives 165 while its mobile is valid, and a name with
// blanks gives 164. After that, an empty mobile gives 174 and a ten-digit or non-digit one gives
// 175.
TEST_F(FormsTest, SendingTheCodeChecksNameAndMobileInOrderBeforeAnyRequest) {
    struct Case {
        const char* name;
        const char* mobile;
        const char* box;  // empty: the request is sent
    } cases[] = {
        {"ab", "13800138000", "box 165/2"},
        {"", "13800138000", "box 165/2"},
        {"走路的人们好吗啊", "13800138000", "box 165/2"},
        {"a b c", "13800138000", "box 164/2"},
        {"walker", "", "box 174/2"},
        {"walker", "1380013800", "box 175/2"},
        {"walker", "1380013800x", "box 175/2"},
        {"走路的人们好吗", "13800138000", ""},
        {"ｗａｌｋｅｒ", "13800138000", ""},
    };
    for (const Case& c : cases) {
        FakeRegView view;
        FakeAccountHost host;
        CPodrixRegFrom form(view, host, m_control);
        form.OnInitDialog();
        view.name = c.name;
        view.mobile = c.mobile;
        form.OnSendCode();
        // A refused case shows exactly one box, makes no host call and leaves the countdown
        // stopped.
        if (*c.box != '\0') {
            EXPECT_EQ(view.Boxes(), std::vector<std::string>{c.box}) << c.name << "/" << c.mobile;
            EXPECT_TRUE(host.calls.empty()) << c.name;
            EXPECT_FALSE(view.timers[kTimerCountdown]);
        } else {
            ASSERT_EQ(host.calls.size(), 1u) << c.name;
            // The host gets the folded name, so "ｗａｌｋｅｒ" goes out as "walker".
            EXPECT_EQ(host.calls[0],
                      "code " + NarrowToUtf8(CheckUserName(c.name).narrow) + " 13800138000");
            // The only box for a sent request is small box 176.
            EXPECT_EQ(view.Boxes(), std::vector<std::string>{"small 176"});
            EXPECT_TRUE(view.timers[kTimerCountdown]);
            EXPECT_TRUE(form.CodeRequested());
        }
    }
}

// Leaving the name field runs the local checks first: empty gives 166, length gives 165, and
// full-width gives 237 and clears the field. A name that passes is probed with SendCode and an
// empty mobile. With answer 2000, the texts carrying (0017) and (0039) appear in kind-2 server
// boxes, while the length text carrying (0013) is not shown.
TEST_F(FormsTest, LeavingTheNameFieldChecksItAndShowsOnlyTwoServerAnswers) {
    struct Case {
        const char* name;
        const char* serverText;
        std::vector<std::string> boxes;
        const char* nameAfter;
        bool asked;
    } cases[] = {
        {"", "", {"box 166/2"}, "", false},
        {"ab", "", {"box 165/2"}, "ab", false},
        {"走路的人们好吗啊", "", {"box 165/2"}, "走路的人们好吗啊", false},
        {"ａｂｃ", "", {"box 237/2"}, "", false},
        {"walker", "", {}, "walker", true},
        {"walker",
         "(0017)该用户名已被占用，请您重新填写用户名",
         {"box 0/2 (0017)该用户名已被占用，请您重新填写用户名"},
         "walker",
         true},
        {"walker!",
         "(0039)用户名中只能包含数字、英文字母或者汉字",
         {"box 0/2 (0039)用户名中只能包含数字、英文字母或者汉字"},
         "walker!",
         true},
        {"walker", "用户名不能小于3个字符或大于15个字符(0013)", {}, "walker", true},
    };
    for (const Case& c : cases) {
        FakeRegView view;
        FakeAccountHost host;
        host.codeAnswers = {{2000, c.serverText}};
        CPodrixRegFrom form(view, host, m_control);
        view.name = c.name;
        form.OnUserNameFocusOut();
        EXPECT_EQ(view.Boxes(), c.boxes) << c.name;
        // Only the full-width case empties the field; the others keep what was typed.
        EXPECT_EQ(view.name, c.nameAfter) << c.name;
        EXPECT_EQ(host.calls.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked) {
            // The probe's empty mobile leaves a trailing blank in the logged call.
            EXPECT_EQ(host.calls[0], std::string("code ") + c.name + " ");
        }
    }
}

// A serial is set, as in the refusal table, so the final submit reaches the service. Two full
// countdowns run with the fallback watch ticking beside them. Then come the watch's box, a third
// request, and a submit that must carry the fallback code.
TEST_F(FormsTest, CountdownRunsSixtySecondsAndTwoRoundsBringTheFallbackCode) {
    m_control.m_WorkingRecord.m_DeviceSerial = "0000AB12CD";
    FakeRegView view;
    CPodrixRegFrom form(view, m_host, m_control);
    form.OnInitDialog();
    view.name = "walker";
    view.mobile = "13800138000";
    view.code = "123456";

    // In each round, 59 ticks leave one second: the button reads "请等待1秒" (wait 1 second), it stays
    // disabled along with the name field, and the round is not counted yet.
    for (int round = 1; round <= 2; ++round) {
        form.OnSendCode();
        for (int s = 1; s < kCountdownSeconds; ++s) {
            form.OnTimer(kTimerCountdown);
            form.OnTimer(kTimerFallbackWatch);
        }
        EXPECT_EQ(view.sendCaption, "请等待1秒");
        EXPECT_FALSE(view.sendEnabled);
        EXPECT_FALSE(view.nameEnabled);
        EXPECT_EQ(form.CodeRounds(), round - 1);
        // The 60th tick restores the caption, enables both controls, stops the countdown and
        // counts the round.
        form.OnTimer(kTimerCountdown);
        EXPECT_EQ(view.sendCaption, kSendCodeCaption);
        EXPECT_TRUE(view.sendEnabled && view.nameEnabled);
        EXPECT_FALSE(view.timers[kTimerCountdown]);
        EXPECT_EQ(form.CodeRounds(), round);
        if (round == 1) {
            // One wait out: the typed code still goes to the service unchanged.
            form.OnTimer(kTimerFallbackWatch);
            // After one round the watch keeps running.
            EXPECT_TRUE(view.timers[kTimerFallbackWatch]);
        }
    }
    view.events.clear();
    // With two rounds counted, the first watch tick shows 208 and stops the watch; the second tick
    // adds nothing.
    form.OnTimer(kTimerFallbackWatch);
    form.OnTimer(kTimerFallbackWatch);
    EXPECT_EQ(view.Boxes(), std::vector<std::string>{"box 208/2"});  // once
    EXPECT_FALSE(view.timers[kTimerFallbackWatch]);

    // A third request starts no countdown and shows nothing.
    view.events.clear();
    // A request after the fallback leaves the caption and the boxes unchanged, even after a
    // countdown tick.
    form.OnSendCode();
    form.OnTimer(kTimerCountdown);
    EXPECT_EQ(view.sendCaption, kSendCodeCaption);
    EXPECT_TRUE(view.Boxes().empty());

    // Answer 2004 keeps the form open. The register call just before the worker carries the
    // fallback 407316, not the typed 123456.
    m_host.registerAnswers = {{2004, ""}};
    form.OnBnClickedSubmitBt();
    EXPECT_EQ(m_host.calls.back(), "worker");
    EXPECT_EQ(m_host.calls[m_host.calls.size() - 2], "register walker 13800138000 407316");
}

// Submits first with no code requested (188), then with an empty code (226). It then submits "
// 0123 ", which goes to the service untrimmed and is refused with 2005 (172).
TEST_F(FormsTest, TypedCodeIsSentUnchangedBeforeTwoWaitsHaveRunOut) {
    m_control.m_WorkingRecord.m_DeviceSerial = "0000AB12CD";
    FakeRegView view;
    CPodrixRegFrom form(view, m_host, m_control);
    view.name = "walker";
    view.mobile = "13800138000";
    m_host.registerAnswers = {{2005, ""}};

    form.OnBnClickedSubmitBt();  // no code asked for yet
    form.OnSendCode();
    view.code = "";
    form.OnBnClickedSubmitBt();
    view.code = " 0123 ";
    form.OnBnClickedSubmitBt();
    EXPECT_EQ(view.Boxes(),
              (std::vector<std::string>{"box 188/2", "small 176", "box 226/2", "box 172/2"}));
    // calls[0] is the code request. The two blanks in the register line are the separator plus the
    // code's leading blank.
    EXPECT_EQ(m_host.calls[1], "register walker 13800138000  0123 ");
}

// Answer 2001 to the code request undoes everything the request set: no code requested, no
// countdown, and the button and name enabled again. A server text appears in a kind-1 server box;
// an empty one gives 177.
TEST_F(FormsTest, RefusedCodeRequestStopsTheWaitAndShowsTheServerTextOr177) {
    for (const char* text : {"", "该手机号码已被占用，请您重新填写手机号码(0018)"}) {
        FakeRegView view;
        FakeAccountHost host;
        host.codeAnswers = {{2001, text}};
        CPodrixRegFrom form(view, host, m_control);
        view.name = "walker";
        view.mobile = "13800138000";
        form.OnSendCode();
        EXPECT_FALSE(form.CodeRequested());
        EXPECT_FALSE(view.timers[kTimerCountdown]);
        EXPECT_TRUE(view.sendEnabled && view.nameEnabled);
        EXPECT_EQ(view.Boxes(), std::vector<std::string>{*text ? std::string("box 0/1 ") + text
                                                               : std::string("box 177/2")});
    }
}

// Without a read pedometer both forms stop at 178, and the shared host must have no calls at all.
TEST_F(FormsTest, WithoutPedometerDataNothingIsSentAnd178IsShown) {
    FakeRegView regView;
    CPodrixRegFrom reg(regView, m_host, m_control);
    reg.OnBnClickedSubmitBt();
    FakeBindView bindView;
    bindView.name = "walker";
    bindView.password = "138000";
    CPodrixBindForm bind(bindView, m_host, m_control);
    bind.OnNext();
    EXPECT_EQ(regView.Boxes(), std::vector<std::string>{"box 178/2"});
    EXPECT_EQ(bindView.Boxes(), std::vector<std::string>{"box 178/2"});
    EXPECT_TRUE(m_host.calls.empty());
}

// Maps each answer to its boxes. Silent known refusals get their own id: 2000 gives 169, 2001
// gives 170, 2004 gives 171 and 2005 gives 172. Any other result, including 2002 and -1, gives
// 173. Server texts appear with kind 1, except 2001 with kind 0, and 2004's text is repeated in a
// system box. In every case the form stays open and returns kNone.
TEST_F(FormsTest, EveryRegistrationRefusalShowsItsMessageAndKeepsTheFormOpen) {
    struct Case {
        int result;
        const char* serverText;
        std::vector<std::string> boxes;
    } cases[] = {
        {2000, "", {"box 169/2"}},
        {2000, "名字已占用", {"box 0/1 名字已占用"}},
        {2001, "", {"box 170/2"}},
        {2001, "手机已占用", {"box 0/0 手机已占用"}},
        {2004, "", {"box 171/2"}},
        {2004, "验证码错误", {"box 0/1 验证码错误", "system 验证码错误"}},
        {2005, "", {"box 172/2"}},
        {2005, "已过期", {"box 0/1 已过期"}},
        {9999, "", {"box 173/2"}},
        {2002, "", {"box 173/2"}},
        {-1, "", {"box 173/2"}},
        {9999, "忙", {"box 0/1 忙"}},
    };
    m_control.m_WorkingRecord.m_DeviceSerial = "0000AB12CD";
    for (const Case& c : cases) {
        FakeRegView view;
        FakeAccountHost host;
        host.registerAnswers = {{c.result, c.serverText}};
        // The queued 0 answers the worker without running its body.
        host.workerResults = {0};
        CPodrixRegFrom form(view, host, m_control);
        view.name = "walker";
        view.mobile = "13800138000";
        view.code = "123456";
        // Requests a code first so the submit passes the 188 check, then clears the events so only
        // the submit's boxes are compared.
        form.OnSendCode();
        view.events.clear();
        EXPECT_EQ(form.OnBnClickedSubmitBt(), AccountForm::kNone);
        EXPECT_EQ(view.Boxes(), c.boxes) << c.result << " " << c.serverText;
        EXPECT_FALSE(form.Ended()) << c.result;
        EXPECT_EQ(view.endResult, 0);
        // The bind check runs whatever the answer.
        EXPECT_EQ(host.calls.back(), "worker");
    }
}

// The full success path for model 4, in this order: register, bind in the worker, default targets
// 5-8 and 18-23, the time form, closing the settings windows, the upload worker, animation 171 and
// the user line.
TEST_F(FormsTest, RegistrationUploadsForTheNewAccountAndWritesDefaultTargets) {
    ReadUnboundPedometer(4);
    FakeRegView view;
    CPodrixRegFrom form(view, m_host, m_control);
    form.OnInitDialog();
    view.name = "走路的人";
    view.mobile = "13800138000";
    view.code = "654321";
    form.OnSendCode();
    m_host.registerAnswers = {{0, "恭喜您注册成功，欢迎开始Podrix健康生活(0016)"}};
    view.events.clear();
    m_host.calls.clear();
    form.OnBnClickedSubmitBt();

    EXPECT_TRUE(form.Ended());
    // The form ends with 147 before its box is shown, so the box is logged after the end.
    EXPECT_EQ(view.endResult, kRegFormResult);
    EXPECT_EQ(m_host.calls,
              (std::vector<std::string>{"register 走路的人 13800138000 654321", "worker",
                                        "targets 7 5-8#3000 18-23#4000", "time form",
                                        "close settings", "worker", "anim 171", "user line"}));
    // The upload's own twelve-character acknowledgement "数据上传完毕(0005)" is not shown.
    // The password and the time form that follows are told before it opens.
    EXPECT_EQ(view.events, (std::vector<std::string>{
                               "end 147",
                               "box 0/1 恭喜您注册成功，欢迎开始Podrix健康生活(0016)\n"
                               "登录密码为手机号码后六位：138000\n"
                               "接下来打开的“时间设置”用于核对计步器时钟，无需校准可直接关闭。"}));
    // One upload is made for the pedometer the helper read. The control then holds the narrow user
    // name, has m_NewDevice 0 and records success, and the desktop has opened one page.
    ASSERT_EQ(m_server.uploads.size(), 1u);
    EXPECT_EQ(m_server.uploads[0].m_DeviceSerial, "0000AB12CD");
    EXPECT_EQ(m_control.m_UserName, CheckUserName("走路的人").narrow);
    EXPECT_EQ(m_control.m_NewDevice, 0);
    EXPECT_EQ(m_control.m_UploadSuccess, 1);
    EXPECT_EQ(m_desktop.opened.size(), 1u);
}

// The forms' upload opens the answer's page as the main window's does, and not when the user
// turned the page off.
TEST_F(FormsTest, TheFormsUploadOpensThePageOnlyWhenPagesAreOn) {
    // Each round reads the pedometer again on the same fixture and clears the opened pages, so the
    // count belongs to that round alone. The upload succeeds either way, and a page opens only
    // with setting 1.
    for (const char* setting : {"1", "0"}) {
        SCOPED_TRACE(setting);
        ScopedEnv page("PODRIX_OPEN_PAGE_AFTER_UPLOAD", setting);
        ReadUnboundPedometer(4);
        m_desktop.opened.clear();
        FakeRegView view;
        UploadAndShowOutcome(view, m_host, m_control, "walker", 1, "test");
        EXPECT_EQ(m_control.m_UploadSuccess, 1);
        EXPECT_EQ(m_desktop.opened.size(), std::string(setting) == "1" ? 1u : 0u);
    }
}

// Only 0 counts as uploaded. 3003 keeps animation 171 but shows 186, while a new device, -1 and a
// failed bind give animation 204 and box 158.
TEST_F(FormsTest, UploadOutcomeAfterBinding) {
    struct Case {
        int result;
        bool uploaded;
        int animation;
        int box;
    } cases[] = {
        {0, true, 171, 0},
        {3003, false, 171, 186},
        {kActiveNewDevice, false, 204, 158},
        {-1, false, 204, 158},
        {kActiveBindFailed, false, 204, 158},
    };
    for (const Case& c : cases) {
        const UploadOutcome o = OutcomeOfUpload(c.result);
        EXPECT_EQ(o.uploaded, c.uploaded) << c.result;
        EXPECT_EQ(o.animation, c.animation) << c.result;
        EXPECT_EQ(o.boxId, c.box) << c.result;
    }
}

// Model 1 skips the targets and the time form, so only the two workers lie between register and
// the animation. With an empty server text the box still carries the success sentence and the
// password line, with kind 0.
TEST_F(FormsTest, ModelsWithoutTargetsGetNoTargetsAndNoTimeForm) {
    ReadUnboundPedometer(1);
    FakeRegView view;
    CPodrixRegFrom form(view, m_host, m_control);
    view.name = "walker";
    view.mobile = "13800138000";
    view.code = "654321";
    form.OnSendCode();
    m_host.registerAnswers = {{0, ""}};
    m_host.calls.clear();
    view.events.clear();
    form.OnBnClickedSubmitBt();
    EXPECT_EQ(m_host.calls,
              (std::vector<std::string>{"register walker 13800138000 654321", "worker", "worker",
                                        "anim 171", "user line"}));
    EXPECT_EQ(view.Boxes(),
              (std::vector<std::string>{"box 0/0 恭喜您注册成功，欢迎开始Podrix健康生活(0016)\n"
                                        "登录密码为手机号码后六位：138000"}));
}

// --- Login ---

TEST_F(FormsTest, LoginChecksBeforeContactingTheServer) {
    // An empty name or password gives 155, and names of 31 and 32 bytes give 165; all of these
    // come before any host call.
    m_control.m_WorkingRecord.m_DeviceSerial = "0000AB12CD";
    struct Case {
        const char* name;
        const char* password;
        const char* box;
    } cases[] = {
        {"walker", "", "box 155/2"},
        {"", "138000", "box 155/2"},
        {"abcdefghijabcdefghijabcdefghija", "138000", "box 165/2"},   // 31 bytes
        {"走路的人们好吗走路的人们好吗走路", "138000", "box 165/2"},  // 32 bytes
    };
    for (const Case& c : cases) {
        FakeBindView view;
        FakeAccountHost host;
        view.name = c.name;
        view.password = c.password;
        CPodrixBindForm form(view, host, m_control);
        form.OnNext();
        EXPECT_EQ(view.Boxes(), std::vector<std::string>{c.box}) << c.name;
        EXPECT_TRUE(host.calls.empty());
    }
}

// Silent refusals map 3001 and 3002 to 159, 2008 to 160, 9999 and 2006 to 161, -1 to 189 and -2 to
// 237. A server text replaces the id with a kind-1 server box. The login stays open in every case.
TEST_F(FormsTest, EveryBindingRefusalShowsItsMessageAndKeepsTheLoginOpen) {
    m_control.m_WorkingRecord.m_DeviceSerial = "0000AB12CD";
    struct Case {
        int result;
        const char* serverText;
        const char* box;
    } cases[] = {
        {3001, "", "box 159/2"},        {3002, "", "box 159/2"}, {2008, "", "box 160/2"},
        {9999, "", "box 161/2"},        {-1, "", "box 189/2"},   {2006, "", "box 161/2"},
        {3001, "不对", "box 0/1 不对"}, {-2, "", "box 237/2"},
    };
    for (const Case& c : cases) {
        FakeBindView view;
        FakeAccountHost host;
        host.bindAnswers = {{c.result, c.serverText}};
        host.workerResults = {0};
        view.name = "walker";
        view.password = "138000";
        CPodrixBindForm form(view, host, m_control);
        form.OnNext();
        EXPECT_EQ(view.Boxes(), std::vector<std::string>{c.box}) << c.result;
        EXPECT_FALSE(form.Ended());
    }
}

// 3006 asks its question in mode 0 and 3005 in mode 1, and the user's answer sets the next bind's
// flag. The second answer to 3006 sends flag 3, the second answer to 3005 sends flag 2, and 3003
// ends the login with its text. The first answer to 3005 sends flag 1, while the first answer to
// 3006 shows tip 246 and keeps the login open.
TEST_F(FormsTest, DataQuestionsSendTheAnswersAsBindModes) {
    m_control.m_WorkingRecord.m_DeviceSerial = "0000AB12CD";
    struct Case {
        std::vector<std::pair<int, std::string>> answersOfServer;
        std::deque<int> answersOfUser;
        std::vector<int> flags;
        std::vector<std::string> events;
        bool ended;
    } cases[] = {
        // 3006 "不，谢谢", then 3005 "明日生效": three calls, bound from tomorrow.
        {{{3006, "旧计步器"}, {3005, "他人数据"}, {3003, "明日生效"}},
         {kAnswerSecond, kAnswerSecond},
         {0, 3, 2},
         {"question 0/1 旧计步器", "question 1/1 他人数据", "box 0/1 明日生效", "end 148"},
         true},
        // 3005 "覆盖": bound now.
        {{{3005, "他人数据"}, {0, ""}},
         {kAnswerFirst},
         {0, 1},
         {"question 1/1 他人数据", "box 156/0", "end 148"},
         true},
        // 3006 "是": the tip, the login stays open.
        {{{3006, "旧计步器"}}, {kAnswerFirst}, {0}, {"question 0/1 旧计步器", "tip 246/0"}, false},
        // Cancelling either question ends the login without binding.
        {{{3006, "旧计步器"}}, {kAnswerCancel}, {0}, {"question 0/1 旧计步器", "end 148"}, true},
        {{{3005, "他人数据"}}, {kAnswerCancel}, {0}, {"question 1/1 他人数据", "end 148"}, true},
        {{{3006, "旧"}, {3005, "他"}},
         {kAnswerSecond, kAnswerCancel},
         {0, 3},
         {"question 0/1 旧", "question 1/1 他", "end 148"},
         true},
    };
    for (const Case& c : cases) {
        FakeBindView view;
        FakeAccountHost host;
        host.bindAnswers.assign(c.answersOfServer.begin(), c.answersOfServer.end());
        // The two queued results answer the first two workers without running their bodies.
        host.workerResults = {0, 0};
        view.answers = c.answersOfUser;
        view.name = "walker";
        view.password = "138000";
        CPodrixBindForm form(view, host, m_control);
        form.OnNext();
        EXPECT_EQ(host.bindFlags, c.flags);
        std::vector<std::string> events;
        for (const auto& e : view.events)
            if (e.rfind("box 0/1 数据", 0) != 0) events.push_back(e);
        EXPECT_EQ(events, c.events) << c.flags.size();
        EXPECT_EQ(form.Ended(), c.ended);
    }
}

// The account's rule replaces the defaults, and each end hour is written one lower: morning 6-9
// becomes "6-8" and evening 18-21 becomes "18-20". The full-width name is folded for the bind call
// and stored as "walker".
TEST_F(FormsTest, LoginWritesTheAccountsTargetsThenUploads) {
    ReadUnboundPedometer(5);
    m_host.rule.m_MorningStart = 6;
    m_host.rule.m_MorningEnd = 9;
    m_host.rule.m_MorningTarget = 3000;
    m_host.rule.m_EveningStart = 18;
    m_host.rule.m_EveningEnd = 21;
    m_host.rule.m_EveningTarget = 4000;
    m_host.bindAnswers = {{0, "计步器绑定成功，欢迎使用Podrix网(0004)"}};
    FakeBindView view;
    view.name = "ｗａｌｋｅｒ";
    view.password = "138000";
    CPodrixBindForm form(view, m_host, m_control);
    form.OnNext();
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{
                                "bind walker 138000 0", "worker", "targets 7 6-8#3000 18-20#4000",
                                "time form", "close settings", "worker", "anim 171", "user line"}));
    EXPECT_EQ(view.events, (std::vector<std::string>{
                               "box 0/0 计步器绑定成功，欢迎使用Podrix网(0004)", "end 148"}));
    EXPECT_EQ(m_server.uploads.size(), 1u);
    EXPECT_EQ(m_control.m_UserName, "walker");
}

// Upload answer "9999" after a successful bind gives box 156/0 for the bind, then 158/2, animation
// 204 just before the user line, and no recorded success.
TEST_F(FormsTest, AnUploadThatFailsAfterBindingIsShownAsAFailure) {
    ReadUnboundPedometer(4);
    m_server.uploadResult = "9999";
    FakeBindView view;
    view.name = "walker";
    view.password = "138000";
    m_host.rule = RuleEntry();  // no targets from the account
    CPodrixBindForm form(view, m_host, m_control);
    form.OnNext();
    EXPECT_EQ(view.Boxes(), (std::vector<std::string>{"box 156/0", "box 158/2"}));
    EXPECT_EQ(m_host.calls[m_host.calls.size() - 2], "anim 204");
    EXPECT_EQ(m_control.m_UploadSuccess, 0);
}

// --- The chain of forms ---

class ScriptedOpener : public IAccountFormOpener {
public:
    std::vector<AccountForm> script;  // what each opened form hands over to, in order
    std::vector<std::string> opened;
    // Pops the next handover; an exhausted script answers kNone, which ends the chain.
    AccountForm Next() {
        AccountForm n = script.empty() ? AccountForm::kNone : script.front();
        if (!script.empty()) script.erase(script.begin());
        return n;
    }
    AccountForm OpenChoice() override {
        opened.push_back("choice");
        return Next();
    }
    AccountForm OpenRegistration() override {
        opened.push_back("registration");
        return Next();
    }
    AccountForm OpenLogin() override {
        opened.push_back("login");
        return Next();
    }
    AccountForm OpenWarning() override {
        opened.push_back("warning");
        return Next();
    }
};

// ChoiceNext picks registration unless login is selected, and WarningNext goes on to the choice
// only when the warning is accepted.
TEST(AccountChainTest, FormsHandOverOneAfterTheOther) {
    EXPECT_EQ(ChoiceNext(false), AccountForm::kRegistration);  // the default selection
    EXPECT_EQ(ChoiceNext(true), AccountForm::kLogin);
    EXPECT_EQ(WarningNext(true), AccountForm::kChoice);
    EXPECT_EQ(WarningNext(false), AccountForm::kNone);

    ScriptedOpener opener;
    // Warning hands over to choice, choice to registration, registration back to choice, choice to
    // login, and login to none. That makes five opened forms, so RunAccountForms returns 5.
    opener.script = {WarningNext(true), ChoiceNext(false), AccountForm::kChoice, ChoiceNext(true),
                     AccountForm::kNone};
    EXPECT_EQ(RunAccountForms(opener, AccountForm::kWarning), 5);
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{"warning", "choice", "registration", "choice", "login"}));
}

}  // namespace
}  // namespace podrix
