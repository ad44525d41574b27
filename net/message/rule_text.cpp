/*
 * Parses the server's morning/evening rule text into the six numbers of a RuleEntry. ReadRuleText
 * splits the text on ";" and hands the first two pieces to ReadPart. ReadPart splits the hours
 * before "#" on "," and reads each hour and the target with LeadingNumber. The caller's entry
 * changes only when both parts parse.
 */
#include "net/message/rule_text.h"

#include <vector>

namespace podrix {
namespace {

// Cuts at each separator and keeps empty pieces between separators, so "6,,8" gives "6", "", "8".
// A trailing empty piece is dropped, so "6," gives only "6", and an empty text gives no pieces.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::u16string_view::npos) break;
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    // The rest after the last separator counts only when it is not empty.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// atoi over UTF-16 that also says whether there were digits; -1 when there were none or the
// value does not fit in an int.
long long LeadingNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
        value = value * 10 + (text[i] - u'0');
        // Checked after every digit so the long long never overflows; "2147483648" returns -1 at
        // its last digit.
        if (value > 2147483647LL) return -1;
    }
    return digits == 0 ? -1 : value;
}

bool ReadPart(std::u16string_view part, int& start, int& end, int& target, const char* name,
              std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why != nullptr) *why = std::string(name) + " part " + text;
        return false;
    };
    size_t hash = part.find(u'#');
    if (hash == std::u16string_view::npos) return fail("has no \"#\"");
    // Example "6,7,8#3000": the hours "6", "7", "8" give start 6 and end 9 (last + 1), and the
    // target is 3000. Only the first and last hours reach the result; the others are only
    // range-checked.
    std::vector<std::u16string_view> hours = Split(part.substr(0, hash), u',');
    // Reached only when nothing precedes "#", as in "#3000". An empty piece, as in "6,,8", fails
    // the hour check instead, because LeadingNumber returns -1 for it.
    if (hours.empty()) return fail("has no hour");
    int first = -1;
    int last = -1;
    for (std::u16string_view h : hours) {
        long long hour = LeadingNumber(h);
        if (hour < 0 || hour > 23) return fail("has an hour that is not 0 to 23");
        if (first < 0) first = static_cast<int>(hour);
        last = static_cast<int>(hour);
    }
    long long steps = LeadingNumber(part.substr(hash + 1));
    if (steps < 0) return fail("has no step target");
    start = first;
    end = last + 1;
    target = static_cast<int>(steps);
    return true;
}

}  // namespace

bool ReadRuleText(std::u16string_view text, RuleEntry& rule, std::string* why) {
    std::vector<std::u16string_view> parts = Split(text, u';');
    if (parts.size() < 2) {
        if (why != nullptr) *why = "fewer than two \";\" parts";
        return false;
    }
    // Both parts are read into a copy, so a bad evening part also leaves the caller's morning
    // numbers as they were.
    RuleEntry read = rule;
    if (!ReadPart(parts[0], read.m_MorningStart, read.m_MorningEnd, read.m_MorningTarget, "morning",
                  why) ||
        !ReadPart(parts[1], read.m_EveningStart, read.m_EveningEnd, read.m_EveningTarget, "evening",
                  why)) {
        return false;
    }
    rule = read;
    return true;
}

}  // namespace podrix
