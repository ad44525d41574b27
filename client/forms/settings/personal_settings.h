// The personal settings forms without widgets: goal, weight and stride with their checks, and the
// save that writes them into the pedometer (with retries and waits through podrix::Clock),
// stores them in the control object and the temp init file and reports them to the server.
// CPodrixOldKivSetting is the older models' form; CPodrixKivSetting the newer models' form, which
// also carries the morning/evening targets and sends the rule to the server first.
//
// Thread safety: user-interface thread only; the waits and the pedometer and server calls go
// through the view (RunLongStep) and the services, which a window runs off its thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/control/podrix_control.h"
#include "client/forms/settings/day3night4_part.h"
#include "client/forms/settings/settings_services.h"

namespace podrix {

enum class PersonalField { kGoal, kWeight, kStride };

class CPersonalSettings {
public:
    static constexpr char kTitle[] = "计步器设置";

    virtual ~CPersonalSettings() = default;

    // Initial texts (decimal) as the hub hands them in.
    struct Initial {
        std::string stride, goal, weight;
    };

    // Puts the initial texts into the edits.
    virtual void OnInitDialog();
    // The edit of `field` now holds `text` (as typed).
    void SetFieldText(PersonalField field, const std::string& text);
    const std::string& FieldText(PersonalField field) const;
    // The edit of `field` lost the focus: its check (a refused value shows its string and
    // restores the initial text).
    void OnFieldLeft(PersonalField field);
    // "设置".
    virtual void OnSave() = 0;
    // "取消" and the close box.
    virtual void OnCancel() { m_view.CloseForm(); }

    // The accepted range, step and the string shown on refusal.
    struct FieldRule {
        int min, max, step, stringId;
    };
    virtual FieldRule RuleOf(PersonalField field) const = 0;
    // True when `value` is accepted for `field`.
    bool Accepts(PersonalField field, int value) const;
    // Tooltip string numbers of the edits.
    static int ToolTipOf(PersonalField field);

protected:
    CPersonalSettings(ISettingsFormView& view, ISettingsDevice& device, ISettingsServer& server,
                      CPodrixControl& control, Initial initial);

    // Checks all three edits as leaving them would; false when one was refused.
    bool CheckAll();
    // Up to four attempts of SetInitData, each after `waitMs`.
    bool WriteInitData(int port, const CommHosuInitInfo& record, int waitMs);
    void LogValues(int weight, int stride, int goal) const;
    // The steps after a good device write: the values kept, the temp init file rewritten with
    // `serial`, string 210, the server told, the form closed.
    void Finish(int weight, int stride, int goal, const std::string& serial);

    ISettingsFormView& m_view;
    ISettingsDevice& m_device;
    ISettingsServer& m_server;
    CPodrixControl& m_control;
    Initial m_initial;
    std::string m_goal, m_weight, m_stride;
};

class CPodrixOldKivSetting : public CPersonalSettings {
public:
    CPodrixOldKivSetting(ISettingsFormView& view, ISettingsDevice& device, ISettingsServer& server,
                         CPodrixControl& control, Initial initial);
    void OnSave() override;
    FieldRule RuleOf(PersonalField field) const override;
};

class CPodrixKivSetting : public CPersonalSettings {
public:
    // `rules`: a copy of the server's competition rules.
    CPodrixKivSetting(ISettingsFormView& view, ISettingsDevice& device, ISettingsServer& server,
                      CPodrixControl& control, Initial initial, std::vector<ActiveRule> rules);
    void OnInitDialog() override;
    void OnSave() override;
    void OnCancel() override;
    FieldRule RuleOf(PersonalField field) const override;

    CDay3Night4Part& Targets() { return m_targets; }
    const std::string& DeviceSerial() const { return m_deviceSerial; }

private:
    CDay3Night4Part m_targets;
    std::vector<ActiveRule> m_serverRules;
    std::string m_deviceSerial;  // from the temp init file when the form opened
};

}  // namespace podrix
