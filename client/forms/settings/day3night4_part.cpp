/*
 * Holds the state behind the morning and evening target controls: a rule list, four hour lists and
 * two target texts. It converts a RuleEntry to the server's rule text and to and from the
 * pedometer's DAY3NIGHT4 record. Fill builds the rule list and shows either fallback values or
 * what ReadDevice returns; ShowValues then matches those numbers to a server rule, the default or
 * the custom entry. User events change the selections and targets, and CheckForSave turns them
 * back into a RuleEntry. Hour list indices are offsets from kMorningFirst or kEveningFirst, so the
 * lists must hold the full ranges that FillFull sets before an index is computed.
 */
#include "client/forms/settings/day3night4_part.h"

#include <cstdio>
#include <cstring>

#include "client/globals.h"
#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "platform/serial_ports.h"

namespace podrix {
namespace {

// Morning hours 4 to 13 and evening hours 13 to 24 fill both the start and the end lists; an end
// value is exclusive, so evening end 24 means the last hour is 23.
constexpr int kMorningFirst = 4, kMorningLast = 13;
constexpr int kEveningFirst = 13, kEveningLast = 24;
// A typed target is accepted only from 3000 to 8000 in steps of 100; a refused one becomes
// kTargetReset.
constexpr int kMinTarget = 3000, kMaxTarget = 8000, kTargetStep = 100;
constexpr char kTargetReset[] = "5000";

// The hours of [start, end) joined by ",".
std::string HourText(int start, int end) {
    std::string text;
    // The text is empty when start >= end; for 5 and 9 it is "5,6,7,8".
    for (int h = start; h < end; ++h) {
        if (!text.empty()) text += ",";
        text += std::to_string(h);
    }
    return text;
}

// Writes value as decimal text into a 64-byte record field; snprintf truncates if needed and
// always terminates the text, so 8 gives "8".
void PutText(char (&field)[64], int value) {
    std::snprintf(field, sizeof field, "%d", value);
}

int TextNumber(const char (&field)[64]) {
    // strnlen stops at the field's 64 bytes, so a field with no terminating zero is still read
    // only within its bounds.
    return LeadingNumber(std::string(field, strnlen(field, sizeof field)));
}

}  // namespace

std::string HourList::Text() const {
    // Without a valid selection, including the -1 left by Fill, the text is empty, and
    // CheckForSave treats that as a missing hour.
    if (selected < 0 || selected >= static_cast<int>(items.size())) return {};
    return std::to_string(items[static_cast<std::size_t>(selected)]);
}

void HourList::Fill(int first, int last) {
    // Refilling drops the selection; first > last leaves the list empty, so a later Select(0)
    // selects nothing.
    items.clear();
    for (int h = first; h <= last; ++h) items.push_back(h);
    selected = -1;
}

CDay3Night4Part::CDay3Night4Part(ISettingsFormView& view, ISettingsDevice& device)
    : m_view(view), m_device(device) {}

// The built-in rule covers hours 5 to 8 with 3000 and hours 18 to 23 with 4000; ShowDefault
// selects the same hours by index.
RuleEntry CDay3Night4Part::DefaultRule() {
    RuleEntry r;
    r.m_MorningStart = 5;
    r.m_MorningEnd = 9;
    r.m_MorningTarget = 3000;
    r.m_EveningStart = 18;
    r.m_EveningEnd = 24;
    r.m_EveningTarget = 4000;
    return r;
}

std::string CDay3Night4Part::RuleText(const RuleEntry& rule) {
    // With DefaultRule this gives "5,6,7,8#3000;18,19,20,21,22,23#4000", because the end hours are
    // excluded.
    return HourText(rule.m_MorningStart, rule.m_MorningEnd) + "#" +
           std::to_string(rule.m_MorningTarget) + ";" +
           HourText(rule.m_EveningStart, rule.m_EveningEnd) + "#" +
           std::to_string(rule.m_EveningTarget);
}

DAY3NIGHT4 CDay3Night4Part::ToRecord(const RuleEntry& rule) {
    DAY3NIGHT4 record{};
    PutText(record.m_morningStart, rule.m_MorningStart);
    // The record holds the last hour, one below the exclusive end: morning end 9 is stored as "8",
    // and FromRecord adds the one back.
    PutText(record.m_morningLast, rule.m_MorningEnd - 1);
    record.m_morningTarget = rule.m_MorningTarget;
    PutText(record.m_eveningStart, rule.m_EveningStart);
    PutText(record.m_eveningLast, rule.m_EveningEnd - 1);
    record.m_eveningTarget = rule.m_EveningTarget;
    return record;
}

RuleEntry CDay3Night4Part::FromRecord(const DAY3NIGHT4& record) {
    RuleEntry r;
    r.m_MorningStart = TextNumber(record.m_morningStart);
    // Adding one restores the exclusive end, so a stored "8" gives 9 and a rule survives ToRecord
    // followed by FromRecord.
    r.m_MorningEnd = TextNumber(record.m_morningLast) + 1;
    r.m_MorningTarget = record.m_morningTarget;
    r.m_EveningStart = TextNumber(record.m_eveningStart);
    r.m_EveningEnd = TextNumber(record.m_eveningLast) + 1;
    r.m_EveningTarget = record.m_eveningTarget;
    return r;
}

void CDay3Night4Part::FillFull() {
    // Both lists of a half get the same full range, so hour h sits at index h - kMorningFirst (or
    // h - kEveningFirst) until a start choice narrows the end list.
    m_morningStart.Fill(kMorningFirst, kMorningLast);
    m_morningEnd.Fill(kMorningFirst, kMorningLast);
    m_eveningStart.Fill(kEveningFirst, kEveningLast);
    m_eveningEnd.Fill(kEveningFirst, kEveningLast);
}

RuleEntry CDay3Night4Part::ReadDevice() {
    DAY3NIGHT4 record{};
    // On a failed read the record is reset to zeros, so the targets returned are zero and Show
    // then tries the device once more.
    if (!m_device.GetDay3Night4(platform::ParsePortText(g_PortName), record)) {
        LogInfo("GetDay3Night4 failed on %s", g_PortName.c_str());
        record = DAY3NIGHT4{};
    }
    return FromRecord(record);
}

void CDay3Night4Part::Fill(const std::vector<ActiveRule>& serverRules) {
    // Fill puts the default rule at index 0, the server rules at 1..n in their given order and the
    // custom rule last; ShowValues and OnRuleChosen rely on this layout.
    FillFull();
    m_rules.clear();
    m_rules.push_back({kDefaultName, DefaultRule()});
    for (const ActiveRule& r : serverRules) {
        // Server names are converted from the code page to UTF-8, losing any characters the
        // conversion cannot map.
        m_rules.push_back({WideToUtf8(CodePageToWideLossy(r.m_Name)), r.m_Rule});
    }
    m_rules.push_back({kCustomName, RuleEntry{}});

    RuleEntry values;
    if (g_PortName.empty()) {
        m_view.ShowMessageBox(163, 2);
        // Evening from 16 here, as the form has always opened without a pedometer.
        values.m_MorningStart = 5;
        values.m_MorningEnd = 9;
        values.m_MorningTarget = 3000;
        values.m_EveningStart = 16;
        values.m_EveningEnd = 24;
        values.m_EveningTarget = 4000;
    } else {
        // With a port the pedometer's current targets are shown; a failed read gives zero targets,
        // which Show handles.
        values = ReadDevice();
    }
    Show(values);
}

void CDay3Night4Part::Show(RuleEntry values) {
    // A zero morning target marks a failed or empty read: without a port the message is shown and
    // nothing changes, otherwise the device is read once more and its result is shown whatever it
    // holds.
    if (values.m_MorningTarget == 0) {
        if (g_PortName.empty()) {
            m_view.ShowMessageBox(163, 2);
            return;
        }
        values = ReadDevice();
    }
    ShowValues(values);
}

void CDay3Night4Part::ShowValues(const RuleEntry& v) {
    // The index is the hour minus the list's first hour, so evening start 18 gives 18 - 13 = 5; an
    // hour outside the list's range leaves that list without a selection.
    auto selectHours = [&] {
        m_morningStart.Select(v.m_MorningStart - kMorningFirst);
        m_morningEnd.Select(v.m_MorningEnd - kMorningFirst);
        m_eveningStart.Select(v.m_EveningStart - kEveningFirst);
        m_eveningEnd.Select(v.m_EveningEnd - kEveningFirst);
        m_morningTarget = std::to_string(v.m_MorningTarget);
        m_eveningTarget = std::to_string(v.m_EveningTarget);
    };
    const int count = static_cast<int>(m_rules.size());
    // Only the server rules (indices 1 to count-2) are compared here, so a server rule with the
    // same numbers as the default is shown as that server rule.
    for (int i = 1; i < count - 1; ++i) {
        if (m_rules[static_cast<std::size_t>(i)].rule.SameNumbers(v)) {
            selectHours();
            m_controlsEnabled = false;
            m_selectedRule = i;
            m_view.Refresh();
            return;
        }
    }
    // Numbers that match no server rule but match the default show the default entry with the
    // controls disabled.
    if (DefaultRule().SameNumbers(v)) {
        ShowDefault();
        return;
    }
    // Any other numbers are shown as the custom rule with the controls enabled.
    selectHours();
    m_controlsEnabled = true;
    m_selectedRule = count - 1;
    m_view.Refresh();
}

void CDay3Night4Part::ShowDefault() {
    // These are indices into the full lists: morning 1 and 5 are hours 5 and 9, and evening 5 and
    // 11 are hours 18 and 24, the same as DefaultRule.
    m_morningStart.Select(1);
    m_morningEnd.Select(5);
    m_eveningStart.Select(5);
    m_eveningEnd.Select(11);
    m_morningTarget = "3000";
    m_eveningTarget = "4000";
    m_controlsEnabled = false;
    m_selectedRule = 0;
    m_view.Refresh();
}

void CDay3Night4Part::OnRuleChosen(int index) {
    const int count = static_cast<int>(m_rules.size());
    if (index < 0 || index >= count) return;
    // FillFull undoes any end list narrowed by a start choice, so the index arithmetic below and
    // in ShowDefault matches the hours again.
    FillFull();
    if (index == 0) {
        ShowDefault();
        return;
    }
    m_selectedRule = index;
    // The custom rule starts from the default hours but with empty targets and the focus on the
    // morning target, so CheckForSave refuses it until both targets are typed.
    if (index == count - 1) {
        m_controlsEnabled = true;
        m_morningStart.Select(1);
        m_morningEnd.Select(5);
        m_eveningStart.Select(5);
        m_eveningEnd.Select(11);
        m_morningTarget.clear();
        m_eveningTarget.clear();
        m_view.Refresh();
        m_view.FocusControl(kIdMorningTarget);
        return;
    }
    // A server rule is shown read-only; its hours map to indices as in ShowValues.
    const RuleEntry& r = m_rules[static_cast<std::size_t>(index)].rule;
    m_controlsEnabled = false;
    m_morningStart.Select(r.m_MorningStart - kMorningFirst);
    m_morningEnd.Select(r.m_MorningEnd - kMorningFirst);
    m_eveningStart.Select(r.m_EveningStart - kEveningFirst);
    m_eveningEnd.Select(r.m_EveningEnd - kEveningFirst);
    m_morningTarget = std::to_string(r.m_MorningTarget);
    m_eveningTarget = std::to_string(r.m_EveningTarget);
    m_view.Refresh();
}

void CDay3Night4Part::OnMorningStartChosen(int index) {
    m_morningStart.Select(index);
    if (m_morningStart.selected < 0) return;
    // The end list is refilled from the hour after the chosen start and its first entry selected,
    // so the end lies after the start. Start 7 gives ends 8 to 13 with 8 selected, while start 13
    // leaves the end list empty and unselected.
    const int s = m_morningStart.items[static_cast<std::size_t>(m_morningStart.selected)];
    m_morningEnd.Fill(s + 1, kMorningLast);
    m_morningEnd.Select(0);
    m_view.Refresh();
}

void CDay3Night4Part::OnEveningStartChosen(int index) {
    m_eveningStart.Select(index);
    if (m_eveningStart.selected < 0) return;
    const int s = m_eveningStart.items[static_cast<std::size_t>(m_eveningStart.selected)];
    // This works as in the morning: start 20 gives ends 21 to 24 with 21 selected.
    m_eveningEnd.Fill(s + 1, kEveningLast);
    m_eveningEnd.Select(0);
    m_view.Refresh();
}

void CDay3Night4Part::OnTargetLeft(bool morning, const std::string& text) {
    std::string& target = morning ? m_morningTarget : m_eveningTarget;
    // The typed text is stored first, so an accepted value stays exactly as typed.
    target = text;
    const int n = LeadingNumber(text);
    // For example, 4500 is accepted, 3050 fails the step (3050 % 100 = 50) and 9000 fails the
    // range; a failing value shows the message and the text becomes "5000".
    if (n >= kMinTarget && n <= kMaxTarget && n % kTargetStep == 0) return;
    m_view.ShowMessageBox(245, 2);
    target = kTargetReset;
    m_view.Refresh();
}

std::optional<RuleEntry> CDay3Night4Part::CheckForSave() {
    const HourList* lists[4] = {&m_morningStart, &m_morningEnd, &m_eveningStart, &m_eveningEnd};
    const int ids[4] = {kIdMorningStart, kIdMorningEnd, kIdEveningStart, kIdEveningEnd};
    bool anyEmpty = false;
    // Every list is checked before any message, so one message covers all empty lists, and then
    // each empty list gets the focus in turn.
    for (const HourList* l : lists) anyEmpty = anyEmpty || l->Text().empty();
    if (anyEmpty) {
        m_view.ShowMessageBox(240, 2);
        for (int i = 0; i < 4; ++i) {
            if (lists[i]->Text().empty()) m_view.FocusControl(ids[i]);
        }
        return std::nullopt;
    }
    if (m_morningTarget.empty() || m_eveningTarget.empty()) {
        m_view.ShowMessageBox(239, 2);
        if (m_morningTarget.empty()) m_view.FocusControl(kIdMorningTarget);
        if (m_eveningTarget.empty()) m_view.FocusControl(kIdEveningTarget);
        return std::nullopt;
    }
    RuleEntry r;
    // The hours come back from the lists' texts, so the end is read as the exclusive end that
    // ToRecord later lowers by one.
    r.m_MorningStart = LeadingNumber(m_morningStart.Text());
    r.m_MorningEnd = LeadingNumber(m_morningEnd.Text());
    r.m_MorningTarget = LeadingNumber(m_morningTarget);
    r.m_EveningStart = LeadingNumber(m_eveningStart.Text());
    r.m_EveningEnd = LeadingNumber(m_eveningEnd.Text());
    r.m_EveningTarget = LeadingNumber(m_eveningTarget);
    // An end that is not after its start is refused; the start handlers keep the order, but
    // ShowValues selects device hours without narrowing the end lists.
    if (r.m_MorningStart >= r.m_MorningEnd || r.m_EveningStart >= r.m_EveningEnd) {
        m_view.ShowMessageBox(240, 2);
        return std::nullopt;
    }
    // Typed targets are checked again: a save pressed straight from a target edit must not send
    // a target the check would have refused.
    if (m_controlsEnabled) {
        // The first out-of-range target goes through OnTargetLeft, which shows its message and
        // resets the text to "5000", and the save stops; server rules, which have the controls
        // disabled, skip this check.
        for (bool morning : {true, false}) {
            const int n = morning ? r.m_MorningTarget : r.m_EveningTarget;
            if (n < kMinTarget || n > kMaxTarget || n % kTargetStep != 0) {
                OnTargetLeft(morning, morning ? m_morningTarget : m_eveningTarget);
                return std::nullopt;
            }
        }
    }
    return r;
}

}  // namespace podrix
