// The server's rule texts (account rule, saved rule, competition rules) read into six numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/message/rule_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    podrix::RuleEntry rule{1, 2, 3, 4, 5, 6, ""};
    std::string why;
    if (podrix::ReadRuleText(text, rule, &why)) {
        // A rule that was taken has hours of a day and a target that is a count.
        if (rule.m_MorningStart < 0 || rule.m_MorningStart > 23 || rule.m_MorningEnd < 1 ||
            rule.m_MorningEnd > 24 || rule.m_EveningStart < 0 || rule.m_EveningEnd > 24 ||
            rule.m_MorningTarget < 0 || rule.m_EveningTarget < 0) {
            __builtin_trap();
        }
    } else if (!(rule.SameNumbers({1, 2, 3, 4, 5, 6, ""})) || why.empty()) {
        __builtin_trap();
    }
    return 0;
}
