// The morning/evening rule as the server sends it: morning part ";" evening part, each part an
// hour list joined by "," (hours 0 to 23), "#" and a step target, e.g.
// "6,7,8#3000;18,19,20#4000".
#pragma once

#include <string>
#include <string_view>

namespace podrix {

// The six numbers of a rule: the spans are [start, end) in whole hours.
struct RuleEntry {
    int m_MorningStart = 0;
    int m_MorningEnd = 0;  // last morning hour + 1
    int m_MorningTarget = 0;
    int m_EveningStart = 0;
    int m_EveningEnd = 0;  // last evening hour + 1
    int m_EveningTarget = 0;
    std::string m_Text;  // the rule text as received (code page)

    bool SameNumbers(const RuleEntry& o) const {
        return m_MorningStart == o.m_MorningStart && m_MorningEnd == o.m_MorningEnd &&
               m_MorningTarget == o.m_MorningTarget && m_EveningStart == o.m_EveningStart &&
               m_EveningEnd == o.m_EveningEnd && m_EveningTarget == o.m_EveningTarget;
    }
};

// One competition rule the server has active.
struct ActiveRule {
    std::string m_Name;  // ActiveName (code page)
    RuleEntry m_Rule;
};

// Reads `text` into the six numbers of `rule` (m_Text is left alone). False, with `rule`
// unchanged and the reason in `why`, when the text has fewer than two ";" parts, a part lacks
// "#" or an hour, an hour is not 0 to 23, or a target is not a number >= 0. Numbers follow atoi
// (leading digits). Parts after the second are ignored.
bool ReadRuleText(std::u16string_view text, RuleEntry& rule, std::string* why = nullptr);

}  // namespace podrix
