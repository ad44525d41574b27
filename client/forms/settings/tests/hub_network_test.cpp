/*
 * Tests the settings hub form and the network settings form against recording fakes. The hub view
 * records every message box and every form it opens as strings in one event list. The network form
 * reports through hooks whose calls the fixture counts. Hub cases set the control's cycle flags
 * and the data files, build a form, call OnInitDialog, press buttons and compare the event list.
 * Network cases save through OnOk, then read the proxy file back with ReadProxyFile or open a
 * second form to see what it shows.
 */
#include <gtest/gtest.h>

#include "client/forms/settings/network_settings.h"
#include "client/forms/settings/settings_hub.h"
#include "client/forms/settings/testing/settings_fakes.h"
#include "store/side_files.h"

namespace podrix::testing {
namespace {

// Message calls go to RecordingFormView, so they land in the same events vector as the open-form
// texts appended here. One list then shows boxes and opened forms in the order they happened.
class RecordingHubView : public RecordingFormView, public ISettingsHubView {
public:
    // Value OpenTimeSetForm returns; setting it to false lets a test expect the hub's failure box
    // right after "open time".
    bool timeFormOpens = true;
    void ShowMessageBox(int id, int kind) override { RecordingFormView::ShowMessageBox(id, kind); }
    void ShowSmallBox(int id) override { RecordingFormView::ShowSmallBox(id); }
    void ShowMessageText(const std::string& t, int k) override {
        RecordingFormView::ShowMessageText(t, k);
    }
    void ShowSystemBox(const std::string& t) override { RecordingFormView::ShowSystemBox(t); }
    bool AskOkCancel(const std::string& c, const std::string& t) override {
        return RecordingFormView::AskOkCancel(c, t);
    }
    void CloseForm() override { RecordingFormView::CloseForm(); }
    void Refresh() override {}
    void OpenPersonalSettings(bool newModel) override {
        events.push_back(newModel ? "open new" : "open old");
    }
    void OpenBindMessageForm() override { events.push_back("open bind"); }
    bool OpenTimeSetForm() override {
        events.push_back("open time");
        return timeFormOpens;
    }
    void OpenNetworkForm() override { events.push_back("open network"); }
};

class HubTest : public SettingsFixture {
protected:
    // Every test starts from the first case's good cycle: ready, server ok, upload done and no new
    // device. Each test changes flags from here.
    HubTest() {
        m_control.m_Ready = 1;
        m_control.m_ServerOK = 1;
        m_control.m_UploadSuccess = 1;
        m_control.m_NewDevice = 0;
    }
    // Writes a connection file whose name starts with the model. The personal-form test expects
    // the hub to choose the new form for QS543 and the old one for QS530 from it.
    void WriteConnectInfo(const std::string& model) {
        WriteFile(DataDir() + model + "_In_20240315.dat", "COM7,0541S1,20240315120000\r\n");
    }
    RecordingHubView m_hub;
};

TEST_F(HubTest, DeviceButtonsNeedAGoodCycleWithABoundDevice) {
    struct Case {
        int ready, serverOk, uploaded, newDevice;
        bool enabled;
    } cases[] = {{1, 1, 1, 0, true},
                 {0, 1, 1, 0, false},
                 {1, 0, 1, 0, false},
                 {1, 1, 0, 0, false},
                 {1, 1, 1, 1, false}};
    // Each row after the first breaks exactly one flag, so a disabled result points at that flag.
    // With the buttons disabled, only the network form still opens.
    for (const Case& c : cases) {
        m_control.m_Ready = c.ready;
        m_control.m_ServerOK = c.serverOk;
        m_control.m_UploadSuccess = c.uploaded;
        m_control.m_NewDevice = c.newDevice;
        m_hub.events.clear();
        CPodrixSettingForm hub(m_hub, m_control);
        hub.OnInitDialog();
        EXPECT_EQ(hub.DeviceButtonsEnabled(), c.enabled);
        hub.OnTimeSet();
        hub.OnAccountChange();
        hub.OnNetworkSet();
        const std::vector<std::string> opened =
            c.enabled ? std::vector<std::string>{"open time", "open bind", "open network"}
                      : std::vector<std::string>{"open network"};
        EXPECT_EQ(m_hub.events, opened);
    }
}

TEST_F(HubTest, OpeningRefreshesValuesFromTheTempInitFile) {
    // A four-field line fills stride, goal and weight; the fourth field is not checked here.
    WriteTempInit("72,8000,60,S\r\n");
    CPodrixSettingForm hub(m_hub, m_control);
    hub.OnInitDialog();
    EXPECT_EQ(m_control.m_UserStride, 72);
    EXPECT_EQ(m_control.m_UserGoal, "8000");
    EXPECT_EQ(m_control.m_UserWeight, "60");

    m_control.m_UserStride = 1;  // a short line leaves the values as they are
    WriteTempInit("72,8000\r\n");
    CPodrixSettingForm again(m_hub, m_control);
    again.OnInitDialog();
    EXPECT_EQ(m_control.m_UserStride, 1);
}

TEST_F(HubTest, PersonalFormByModelAndMissingPort) {
    // The data folder is emptied each round, so only this model's connection file is present when
    // the form opens.
    for (const char* model : {"QS543", "QS530"}) {
        std::filesystem::remove_all(DataDir());
        std::filesystem::create_directories(DataDir());
        WriteConnectInfo(model);
        m_hub.events.clear();
        CPodrixSettingForm hub(m_hub, m_control);
        hub.OnInitDialog();
        hub.OnKivSetting();
        EXPECT_EQ(
            m_hub.events,
            (std::vector<std::string>{std::string(model) == "QS543" ? "open new" : "open old"}));
    }
    m_hub.events.clear();
    m_hub.timeFormOpens = false;
    CPodrixSettingForm hub(m_hub, m_control);
    hub.OnInitDialog();
    hub.OnTimeSet();
    // When OpenTimeSetForm returns false, the hub follows "open time" with a system box.
    EXPECT_EQ(m_hub.events, (std::vector<std::string>{"open time", "system 打开对话框失败"}));
    // The form was built while the port was still set, so clearing g_PortName here shows that
    // OnKivSetting checks the port when pressed. It then answers with box 163 and closes.
    g_PortName.clear();
    m_hub.events.clear();
    hub.OnKivSetting();
    EXPECT_EQ(m_hub.events, (std::vector<std::string>{"box 163/2", "close"}));
}

class NetworkTest : public SettingsFixture {
protected:
    std::string ProxyPath() const { return g_AppDataDir + "/proxy.dat"; }
    std::vector<int> m_posted;
    int m_reloads = 0;
    bool m_readerRuns = true;
    // The first hook records each posted message and answers with m_readerRuns, whether the reader
    // runs. The second counts reloads. The last member stays empty unless a test fills it.
    CPodrixNetworkForm::Hooks Hooks() {
        return {[this](int m) {
                    m_posted.push_back(m);
                    return m_readerRuns;
                },
                [this] { ++m_reloads; },
                {}};
    }
};

TEST_F(NetworkTest, SaveWritesFileProtectsPasswordAndAsksForANewReading) {
    CPodrixNetworkForm form(m_view, m_control, Hooks());
    form.OnInitDialog();
    EXPECT_FALSE(form.UseProxy());
    form.SetUseProxy(true);
    form.SetUserName("walker");
    form.SetPassword("s3cret-pw");
    // With the reader running, OnOk gives result 166, posts 1139 once, reloads once and drops
    // m_Ready to 0.
    form.OnOk();
    EXPECT_EQ(form.Result(), 166);
    EXPECT_TRUE(m_view.closed);
    EXPECT_EQ(m_posted, (std::vector<int>{1139}));
    EXPECT_EQ(m_reloads, 1);
    EXPECT_EQ(m_control.m_Ready, 0);
    // The typed password must not appear as text in the file, yet ReadProxyFile must recover it.
    // The file must start with TYPE=1 for "是".
    const std::string file = ReadFile(ProxyPath());
    EXPECT_EQ(file.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(file.rfind("TYPE=1", 0), 0u);
    ProxySettings read;
    EXPECT_EQ(ReadProxyFile(ProxyPath(), read), 1);
    EXPECT_EQ(read.m_Password, "s3cret-pw");
    EXPECT_EQ(read.m_UserName, "walker");

    // Opening again: "是" checked, the stored user name shown, the password never.
    CPodrixNetworkForm again(m_view, m_control, Hooks());
    again.OnInitDialog();
    EXPECT_TRUE(again.UseProxy());
    EXPECT_EQ(again.UserName(), "walker");
    EXPECT_EQ(again.Password(), "");
    EXPECT_TRUE(again.HasStoredPassword());
}

// 确定 without typing keeps the stored login, also across a save with "否"; a new name or
// password replaces it, and a new name alone drops the old name's password.
TEST_F(NetworkTest, StoredLoginIsKeptUnlessNewOneIsTyped) {
    // Opens a form, changes only the fields given as non-null, presses OK, then returns the stored
    // password and the user name a freshly opened form shows.
    auto save = [&](bool use, const char* name, const char* password) {
        CPodrixNetworkForm form(m_view, m_control, Hooks());
        form.OnInitDialog();
        form.SetUseProxy(use);
        if (name != nullptr) form.SetUserName(name);
        if (password != nullptr) form.SetPassword(password);
        form.OnOk();
        ProxySettings read;
        ReadProxyFile(ProxyPath(), read);
        CPodrixNetworkForm shown(m_view, m_control, Hooks());
        shown.OnInitDialog();
        return std::make_pair(read.m_Password, shown.UserName());
    };
    EXPECT_EQ(save(true, "walker", "pw1"),
              std::make_pair(std::string("pw1"), std::string("walker")));
    EXPECT_EQ(save(true, nullptr, nullptr),
              std::make_pair(std::string("pw1"), std::string("walker")));
    // A save with "否" still keeps the stored name, and the next "是" save without typing brings
    // back pw1.
    EXPECT_EQ(save(false, nullptr, nullptr).second, "walker");
    EXPECT_EQ(save(true, nullptr, nullptr),
              std::make_pair(std::string("pw1"), std::string("walker")));
    EXPECT_EQ(save(true, nullptr, "pw2"),
              std::make_pair(std::string("pw2"), std::string("walker")));
    // Typing only a new name clears the stored password, which reads back empty.
    EXPECT_EQ(save(true, "runner", nullptr),
              std::make_pair(std::string(""), std::string("runner")));
}

// With "是" the form says which proxy address is used and where it comes from, and says so
// too when the system knows none (the calls then go direct).
TEST_F(NetworkTest, ProxyChoiceSaysWhichAddressIsUsed) {
    platform::SystemProxy system;
    CPodrixNetworkForm::Hooks hooks = Hooks();
    // The lambda captures system by reference. The test expects ProxyNote to follow the later
    // changes to system without reopening the form.
    hooks.systemProxy = [&] { return system; };
    CPodrixNetworkForm form(m_view, m_control, hooks);
    form.OnInitDialog();
    EXPECT_EQ(form.ProxyNote(), "");
    form.SetUseProxy(true);
    EXPECT_EQ(form.ProxyNote(), "系统未设置代理服务器（环境变量 http_proxy），将直接连接");
    system.enabled = true;
    system.server = "proxy.example.org:3128";
    EXPECT_EQ(form.ProxyNote(), "代理服务器 proxy.example.org:3128（来自环境变量 http_proxy）");
}

TEST_F(NetworkTest, SavingOffLoadsNoUserAndWithoutReaderKeepsReady) {
    // With no reader running, the save leaves m_Ready at 1. With "否", the typed name and password
    // are not stored, and ReadProxyFile returns 0.
    m_readerRuns = false;
    CPodrixNetworkForm form(m_view, m_control, Hooks());
    form.OnInitDialog();
    form.SetUseProxy(false);
    form.SetUserName("walker");
    form.SetPassword("pw");
    form.OnOk();
    EXPECT_EQ(m_control.m_Ready, 1);
    ProxySettings read;
    EXPECT_EQ(ReadProxyFile(ProxyPath(), read), 0);
    EXPECT_EQ(read.m_UserName, "");
    EXPECT_FALSE(read.m_UseProxy);
}

}  // namespace
}  // namespace podrix::testing
