// The settings forms' log lines are code-page text: the log upload sends the files as they are,
// and a line in another encoding makes the service refuse every later upload.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/forms/settings/personal_settings.h"
#include "client/forms/settings/testing/settings_fakes.h"
#include "client/forms/settings/time_settings.h"
#include "foundation/codepage.h"
#include "store/tests/log_capture.h"

namespace podrix::testing {
namespace {

class SettingsLogLinesTest : public SettingsFixture {
protected:
    SettingsLogLinesTest() {
        m_control.m_LastDeviceSerial = "0541A1B2C3D4";
        WriteTempInit("70,10000,60,0541TEMP0001\r\n");
        m_control.m_ServerTime = "20240315120000";
        m_control.m_BindCheckTime = 1710504000 - 30;
        std::strcpy(m_device.init.m_time, "12:00:20");
    }

    // The log read back line by line, each decoded strictly from the code page; a line that
    // does not decode fails the test and is shown as it stands.
    std::string DecodedLog() const {
        const std::string text = m_log.Text();
        std::string decoded;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            std::optional<WideString> wide = CodePageToWide(line);
            EXPECT_TRUE(wide.has_value()) << "not in the code page: " << line;
            if (wide) decoded += WideToUtf8(*wide) + "\n";
            start = end + 1;
        }
        return decoded;
    }

    LogCapture m_log;
};

TEST_F(SettingsLogLinesTest, EveryFormSequenceLeavesCodePageLines) {
    {  // personal settings, both forms, a refused write and a save
        CPersonalSettings::Initial initial{"70", "10000", "60"};
        CPodrixOldKivSetting old(m_view, m_device, m_server, m_control, initial);
        old.OnInitDialog();
        m_device.refuseWrites = 4;
        old.OnSave();
        old.OnSave();
        CPodrixKivSetting form(m_view, m_device, m_server, m_control, initial, m_server.rules);
        form.OnInitDialog();
        form.OnSave();
    }
    // The time form through each way of closing the packets, a refused clock write and success.
    for (const char* typeText : {"0bd402QS541", "0bd503QS543"}) {
        m_device = FakeSettingsDevice();
        std::strcpy(m_device.machine.m_typeText, typeText);
        std::strcpy(m_device.init.m_date, "2024/03/14");  // a day behind: both packets close
        m_control.m_PacketsClosed = 0;
        m_server.timeZone = -5;
        m_server.timeZoneText = "NorthAmerica";
        CDlgTimeSet form(m_view, m_device, m_server, m_control);
        form.OnInitDialog();
        form.JoinMachineThread();
        form.OnContinentChosen(0);
        form.OnZoneChosen(6);
        m_device.refuseWrites = 1;
        form.OnCalibrate();
        form.OnCalibrate();
    }
    m_device.machineReadable = false;
    CDlgTimeSet unreadable(m_view, m_device, m_server, m_control);
    unreadable.OnInitDialog();
    unreadable.JoinMachineThread();

    const std::string log = DecodedLog();
    for (const char* expected :
         {"计步器设置更新前信息:用户体重[60],用户步长[70],用户目标[10000]", "计步器设置信息失败",
          "计步器设置信息成功", "@SaveHourData 和 @SaveDayData保存了当前的小时包",
          "@AccordingNumSetKiv保存了当前的天包", "计步器设置时间失败", "计步器设置时间成功",
          "获取计步器机器数据 Fail."}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
}

}  // namespace
}  // namespace podrix::testing
