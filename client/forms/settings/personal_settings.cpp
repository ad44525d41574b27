/*
 * Provides the shared logic of the two personal settings forms: three text fields checked against
 * per-model FieldRule values, and a save that writes weight, stride and goal to the pedometer.
 * OnInitDialog copies the initial texts, while SetFieldText and OnFieldLeft store and check edits.
 * Each subclass OnSave checks all fields, writes through WriteInitData with waits run by the view,
 * and on success calls Finish. Finish updates the control object, the temp init file and the
 * server, then closes the form. CPodrixKivSetting adds a CDay3Night4Part whose rule must pass its
 * checks and reach the server before anything is written to the device.
 */
#include "client/forms/settings/personal_settings.h"

#include <cstring>
#include <exception>

#include "client/globals.h"
#include "foundation/clock.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "store/data_folder.h"
#include "store/side_files.h"
#include "platform/serial_ports.h"

namespace podrix {
namespace {

// Each device write is tried up to four times and the rule sent to the server up to three times;
// after a good write Finish waits one second.
constexpr int kDeviceWriteAttempts = 4;
constexpr int kRuleAttempts = 3;
constexpr int kSettledWaitMs = 1000;

}  // namespace

CPersonalSettings::CPersonalSettings(ISettingsFormView& view, ISettingsDevice& device,
                                     ISettingsServer& server, CPodrixControl& control,
                                     Initial initial)
    : m_view(view),
      m_device(device),
      m_server(server),
      m_control(control),
      m_initial(std::move(initial)) {}

void CPersonalSettings::OnInitDialog() {
    m_stride = m_initial.stride;
    m_goal = m_initial.goal;
    m_weight = m_initial.weight;
    m_view.Refresh();
}

// Returns the tooltip string number for each field; a value outside the enum gives 0.
int CPersonalSettings::ToolTipOf(PersonalField field) {
    switch (field) {
        case PersonalField::kGoal:
            return 230;
        case PersonalField::kWeight:
            return 228;
        case PersonalField::kStride:
            return 229;
    }
    return 0;
}

void CPersonalSettings::SetFieldText(PersonalField field, const std::string& text) {
    switch (field) {
        case PersonalField::kGoal:
            m_goal = text;
            break;
        case PersonalField::kWeight:
            m_weight = text;
            break;
        case PersonalField::kStride:
            m_stride = text;
            break;
    }
}

const std::string& CPersonalSettings::FieldText(PersonalField field) const {
    switch (field) {
        case PersonalField::kGoal:
            return m_goal;
        case PersonalField::kWeight:
            return m_weight;
        case PersonalField::kStride:
            break;
    }
    // kStride, and any value outside the enum, both give the stride text.
    return m_stride;
}

bool CPersonalSettings::Accepts(PersonalField field, int value) const {
    const FieldRule r = RuleOf(field);
    // With the older goal rule (3000 to 15000, step 1000), 12000 passes, 12500 fails the step and
    // 16000 fails the range.
    return value >= r.min && value <= r.max && value % r.step == 0;
}

void CPersonalSettings::OnFieldLeft(PersonalField field) {
    try {
        // A refused value is not clamped; the field's initial text from the hub is restored
        // instead.
        if (Accepts(field, LeadingNumber(FieldText(field)))) return;
        m_view.ShowMessageBox(RuleOf(field).stringId, 2);
        switch (field) {
            case PersonalField::kGoal:
                m_goal = m_initial.goal;
                break;
            case PersonalField::kWeight:
                m_weight = m_initial.weight;
                break;
            case PersonalField::kStride:
                m_stride = m_initial.stride;
                break;
        }
        m_view.Refresh();
    } catch (const std::exception& e) {
        // An exception is only logged, and the check has no further effect.
        LogInfo("%s", e.what());
    }
}

bool CPersonalSettings::CheckAll() {
    // Fields are checked in the order goal, weight, stride, and only the first refused one shows
    // its message.
    for (PersonalField f : {PersonalField::kGoal, PersonalField::kWeight, PersonalField::kStride}) {
        if (!Accepts(f, LeadingNumber(FieldText(f)))) {
            OnFieldLeft(f);
            return false;
        }
    }
    return true;
}

bool CPersonalSettings::WriteInitData(int port, const CommHosuInitInfo& record, int waitMs) {
    for (int attempt = 0; attempt < kDeviceWriteAttempts; ++attempt) {
        // The wait comes before every attempt, the first included, so four failures cost four
        // waits: 400 ms with the older form's 100 ms, or 2 s with the newer form's 500 ms.
        m_view.RunLongStep([waitMs] { Clock::Instance().SleepMs(waitMs); });
        if (m_device.SetInitData(port, record)) return true;
    }
    return false;
}

void CPersonalSettings::LogValues(int weight, int stride, int goal) const {
    // Logs the initial texts' numbers next to the new values.
    LogCp(TRVX::Info, "计步器设置更新前信息:用户体重[%d],用户步长[%d],用户目标[%d]",
          LeadingNumber(m_initial.weight), LeadingNumber(m_initial.stride),
          LeadingNumber(m_initial.goal));
    LogCp(TRVX::Info, "计步器设置信息:用户体重[%d],用户步长[%d],用户目标[%d]", weight, stride,
          goal);
}

void CPersonalSettings::Finish(int weight, int stride, int goal, const std::string& serial) {
    // The one-second wait runs through the view before the control object takes over the values.
    m_view.RunLongStep([] { Clock::Instance().SleepMs(kSettledWaitMs); });
    LogCp(TRVX::Info, "计步器设置信息成功");
    // Goal and weight are stored as text, the stride as a number.
    m_control.m_UserStride = stride;
    m_control.m_UserGoal = std::to_string(goal);
    m_control.m_UserWeight = std::to_string(weight);
    // The pedometer and the program hold the new values already; a temp init file that cannot
    // be written is rewritten by the next reading, so the server is told all the same.
    std::optional<std::string> dataDir = CurrentDataDir();
    TempInitInfo info;
    info.m_Stride = stride;
    info.m_Goal = goal;
    info.m_Weight = weight;
    info.m_DeviceSerial = serial;
    if (!dataDir || !WriteTempInitInfo(*dataDir, info)) {
        LogMajor("The temp init file was not rewritten after the settings were saved");
    }
    m_view.ShowSmallBox(210);
    // The server is told the new values after the temp init file step, whether or not that file
    // was written.
    m_server.OnSynchronized(g_KivType, goal, weight, stride);
    m_view.CloseForm();
}

// ---------------------------------------------------------------------------------------------

CPodrixOldKivSetting::CPodrixOldKivSetting(ISettingsFormView& view, ISettingsDevice& device,
                                           ISettingsServer& server, CPodrixControl& control,
                                           Initial initial)
    : CPersonalSettings(view, device, server, control, std::move(initial)) {}

CPersonalSettings::FieldRule CPodrixOldKivSetting::RuleOf(PersonalField field) const {
    switch (field) {
        case PersonalField::kGoal:
            return {3000, 15000, 1000, 197};
        case PersonalField::kWeight:
            return {20, 160, 1, 195};
        case PersonalField::kStride:
            break;
    }
    // Weight 20 to 160 and stride 20 to 120, both in steps of 1; the older goal goes up to 15000
    // in steps of 1000.
    return {20, 120, 1, 196};
}

void CPodrixOldKivSetting::OnSave() {
    // Without a port the form closes before any field check.
    if (g_PortName.empty()) {
        m_view.ShowMessageBox(163, 2);
        m_view.CloseForm();
        return;
    }
    if (!CheckAll()) return;
    const int weight = LeadingNumber(m_weight);
    const int stride = LeadingNumber(m_stride);
    const int goal = LeadingNumber(m_goal);
    LogInfo("@CPodrixKivSetting::setKivInitData.");
    const int port = platform::ParsePortText(g_PortName);
    LogValues(weight, stride, goal);

    CommHosuInitInfo record{};
    CommHosuInitInfo current{};
    // The pedometer's current date and time are copied into the record with their last bytes
    // forced to zero; if the read fails they stay empty.
    if (m_device.GetInitData(port, current)) {
        std::memcpy(record.m_date, current.m_date, sizeof record.m_date);
        std::memcpy(record.m_time, current.m_time, sizeof record.m_time);
        record.m_date[sizeof record.m_date - 1] = '\0';
        record.m_time[sizeof record.m_time - 1] = '\0';
    }
    record.m_weight = weight;
    record.m_stride = stride;
    record.m_goal = goal;
    if (!WriteInitData(port, record, 100)) {
        LogCp(TRVX::Info, "计步器设置信息失败");
        m_view.ShowMessageBox(202, 2);
        return;
    }
    // The older form passes the control object's last device serial on to the temp init file.
    Finish(weight, stride, goal, m_control.m_LastDeviceSerial);
}

// ---------------------------------------------------------------------------------------------

CPodrixKivSetting::CPodrixKivSetting(ISettingsFormView& view, ISettingsDevice& device,
                                     ISettingsServer& server, CPodrixControl& control,
                                     Initial initial, std::vector<ActiveRule> rules)
    : CPersonalSettings(view, device, server, control, std::move(initial)),
      m_targets(view, device),
      m_serverRules(std::move(rules)) {}

CPersonalSettings::FieldRule CPodrixKivSetting::RuleOf(PersonalField field) const {
    switch (field) {
        case PersonalField::kGoal:
            // The newer models accept goals up to 30000; weight and stride follow the older form's
            // rules.
            return {3000, 30000, 1000, 244};
        case PersonalField::kWeight:
            return {20, 160, 1, 195};
        case PersonalField::kStride:
            break;
    }
    return {20, 120, 1, 196};
}

void CPodrixKivSetting::OnInitDialog() {
    CPersonalSettings::OnInitDialog();
    if (std::optional<std::string> dataDir = CurrentDataDir()) {
        if (std::optional<TempInitInfo> init = ReadTempInitInfo(*dataDir)) {
            // The serial stays empty when there is no data folder or temp init file, and Finish
            // writes it back unchanged.
            m_deviceSerial = init->m_DeviceSerial;
        }
    }
    // Fill may show a message or read the pedometer at once, because it shows the device's current
    // targets.
    m_targets.Fill(m_serverRules);
}

void CPodrixKivSetting::OnSave() {
    // The targets are checked first and the three fields second, so each save stops at the first
    // refusal with a single message.
    std::optional<RuleEntry> rule = m_targets.CheckForSave();
    if (!rule) return;
    if (!CheckAll()) return;
    const WideString ruleText = Utf8ToWide(CDay3Night4Part::RuleText(*rule));
    bool sent = false;
    for (int attempt = 0; attempt < kRuleAttempts && !sent; ++attempt) {
        // The rule is tried up to three times with no wait between attempts; the header is built
        // from the control object's last device serial.
        sent = m_server.SetAddtionRule(SettingsHeader(m_control.m_LastDeviceSerial), ruleText);
    }
    if (!sent) {
        m_view.ShowMessageBox(161, 2);
        return;
    }
    // The port is checked only after the rule has reached the server, so without a port the server
    // holds the new rule while the pedometer stays unchanged.
    if (g_PortName.empty()) {
        m_view.ShowMessageBox(163, 2);
        m_view.CloseForm();
        return;
    }
    const int stride = LeadingNumber(m_stride);
    const int goal = LeadingNumber(m_goal);
    const int weight = LeadingNumber(m_weight);
    LogInfo("@CPodrixKivSetting::setKivInitData.");
    const int port = platform::ParsePortText(g_PortName);
    LogValues(weight, stride, goal);

    CommHosuInitInfo record{};  // empty date and time: the clock stays as it is
    record.m_weight = weight;
    record.m_stride = stride;
    record.m_goal = goal;
    // Personal values are written first with 500 ms waits, then the targets with 100 ms waits. If
    // the target write fails, the pedometer keeps the new personal values without the new targets,
    // and Finish is not called.
    if (!WriteInitData(port, record, 500)) {
        LogCp(TRVX::Info, "计步器设置信息失败");
        m_view.ShowMessageBox(202, 2);
        return;
    }
    const DAY3NIGHT4 targets = CDay3Night4Part::ToRecord(*rule);
    bool written = false;
    for (int attempt = 0; attempt < kDeviceWriteAttempts && !written; ++attempt) {
        m_view.RunLongStep([] { Clock::Instance().SleepMs(100); });
        written = m_device.SetDay3Night4(port, targets);
    }
    if (!written) {
        LogCp(TRVX::Info, "计步器设置信息失败");
        m_view.ShowMessageBox(202, 2);
        return;
    }
    Finish(weight, stride, goal, m_deviceSerial);
}

void CPodrixKivSetting::OnCancel() {
    // The copied rules are dropped before the form closes.
    m_targets.Clear();
    m_serverRules.clear();
    CPersonalSettings::OnCancel();
}

}  // namespace podrix
