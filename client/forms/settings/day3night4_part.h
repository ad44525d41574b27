// The morning/evening half of the newer models' settings form: the rule list (the built-in
// default, the server's competition rules, a custom rule), the four hour lists and their
// refilling, the two targets and their check, the rule text for the server and the device record.
//
// Thread safety: user-interface thread only. The rule list is a copy taken when the form opens.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/forms/settings/settings_services.h"

namespace podrix {

inline constexpr int kIdRuleList = 1064;
inline constexpr int kIdMorningStart = 1058;
inline constexpr int kIdMorningEnd = 1059;
inline constexpr int kIdEveningStart = 1060;
inline constexpr int kIdEveningEnd = 1061;
inline constexpr int kIdMorningTarget = 1055;
inline constexpr int kIdEveningTarget = 1056;

// One drop-down list of hours: its items in order and the selected item (-1: none).
struct HourList {
    std::vector<int> items;
    int selected = -1;

    // The selected hour as text; empty without a selection.
    std::string Text() const;
    void Fill(int first, int last);  // items first..last
    void Select(int index) {
        selected = index >= 0 && index < static_cast<int>(items.size()) ? index : -1;
    }
};

struct NamedRule {
    std::string name;  // UTF-8
    RuleEntry rule;
};

class CDay3Night4Part {
public:
    static constexpr char kDefaultName[] = "默认规则";
    static constexpr char kCustomName[] = "自定义规则";

    CDay3Night4Part(ISettingsFormView& view, ISettingsDevice& device);

    // Builds the rule list from the server's rules (names in the code page), fills the hour
    // lists and shows what the pedometer holds (fallback values without a port).
    void Fill(const std::vector<ActiveRule>& serverRules);

    void OnRuleChosen(int index);
    void OnMorningStartChosen(int index);
    void OnMorningEndChosen(int index) { m_morningEnd.Select(index); }
    void OnEveningStartChosen(int index);
    void OnEveningEndChosen(int index) { m_eveningEnd.Select(index); }
    // The morning (`morning`) or evening target edit lost the focus with `text`.
    void OnTargetLeft(bool morning, const std::string& text);
    void SetTargetText(bool morning, const std::string& text) {
        (morning ? m_morningTarget : m_eveningTarget) = text;
    }

    // The save's checks: the rule to send, or nothing (the message has been shown).
    std::optional<RuleEntry> CheckForSave();
    // Forgets the rule list (the form closes).
    void Clear() { m_rules.clear(); }

    // The rule text of `rule`: "%s#%d;%s#%d" with the hour lists joined by ",".
    static std::string RuleText(const RuleEntry& rule);
    static DAY3NIGHT4 ToRecord(const RuleEntry& rule);
    static RuleEntry FromRecord(const DAY3NIGHT4& record);
    static RuleEntry DefaultRule();

    const std::vector<NamedRule>& Rules() const { return m_rules; }
    int SelectedRule() const { return m_selectedRule; }
    const HourList& MorningStart() const { return m_morningStart; }
    const HourList& MorningEnd() const { return m_morningEnd; }
    const HourList& EveningStart() const { return m_eveningStart; }
    const HourList& EveningEnd() const { return m_eveningEnd; }
    const std::string& MorningTarget() const { return m_morningTarget; }
    const std::string& EveningTarget() const { return m_eveningTarget; }
    // The four hour lists and the two target edits take input only for the custom rule.
    bool ControlsEnabled() const { return m_controlsEnabled; }

private:
    void FillFull();
    // Reads the pedometer's targets; all zero when it cannot be read.
    RuleEntry ReadDevice();
    void Show(RuleEntry values);
    void ShowValues(const RuleEntry& values);
    void ShowDefault();

    ISettingsFormView& m_view;
    ISettingsDevice& m_device;
    std::vector<NamedRule> m_rules;
    int m_selectedRule = -1;
    HourList m_morningStart, m_morningEnd, m_eveningStart, m_eveningEnd;
    std::string m_morningTarget, m_eveningTarget;
    bool m_controlsEnabled = true;
};

}  // namespace podrix
