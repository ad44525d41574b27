/*
 * Parses the server's XML responses into per-command result structs. Each reader builds a
 * ResponseScanner over the text and returns false when it is not an XML document. It then pulls
 * named elements one after another in the order they appear in the response, since the scanner
 * does not go back. Fields whose elements are absent are left untouched, and the result comes from
 * the result code, except for the one response that has none. Numbers are read with AtoiText, a
 * clamping atoi over UTF-16 text.
 */
#include <climits>

#include "foundation/logging.h"
#include "net/wire/commands.h"
#include "net/wire/text_codec.h"
#include "net/wire/xml_document.h"

namespace podrix {
namespace {

// Blank as C isspace counts it: space, plus the range from tab to carriage return (tab, line feed,
// vertical tab, form feed, carriage return).
bool IsBlankChar(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Where the digits of an atoi text start, or npos when it has none.
size_t DigitsStart(std::u16string_view text) {
    // Example: u"  -12" skips two blanks and the sign and returns 3; u"-", u"x1" and an empty text
    // return npos.
    size_t i = 0;
    while (i < text.size() && IsBlankChar(text[i])) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    return i < text.size() && text[i] >= u'0' && text[i] <= u'9' ? i : std::u16string_view::npos;
}

// Reads the elements of one response in order, never going back.
class ResponseScanner {
public:
    ResponseScanner(Command command, std::u16string_view text) : m_command(command) {
        // A parse error is only logged at info level; whether the text counts as a document rests
        // on HasRootElement alone.
        if (!m_doc.SetDocument(text)) {
            LogInfo("%s response: %s", Name().c_str(), m_doc.ParseError().c_str());
        }
        m_isDocument = m_doc.HasRootElement();
        if (!m_isDocument) LogMajor("%s response is not an XML document", Name().c_str());
    }

    bool IsDocument() const { return m_isDocument; }

    bool Text(const char16_t* name, std::u16string& out) {
        // On any miss the output is left as it was, which lets callers keep defaults for optional
        // fields.
        if (!m_isDocument || !m_doc.FindChildElement(name)) return false;
        out = m_doc.ChildText();
        return true;
    }

    // An element with no digits still returns true and stores 0, unlike ResultCode.
    bool Int(const char16_t* name, int& out) {
        std::u16string text;
        if (!Text(name, text)) return false;
        out = AtoiText(text);
        return true;
    }

    // ResultCode must be there and be a number: an answer without one is a failure, never the
    // success that 0 would mean.
    bool ResultCode(int& out) {
        std::u16string text;
        if (!Text(u"ResultCode", text)) return Missing();
        // u"12abc" passes and reads 12; u"abc" or an empty ResultCode fails rather than reading as
        // 0.
        if (DigitsStart(text) == std::u16string_view::npos) {
            LogMajor("%s response ResultCode '%s' is not a number", Name().c_str(),
                     wiretext::ToUtf8Lossy(text).c_str());
            return false;
        }
        out = AtoiText(text);
        return true;
    }

    // For responses whose code is kept as text: any present ResultCode succeeds, and an absent one
    // is logged through Missing.
    bool ResultCodeText(std::u16string& out) { return Text(u"ResultCode", out) || Missing(); }

    bool Into() { return m_doc.IntoElement(); }
    bool Out() { return m_doc.OutOfElement(); }

    std::string Name() const { return wiretext::ToUtf8Lossy(CommandName(m_command)); }

private:
    // The non-document case was already logged by the constructor, so only a document lacking the
    // element is reported; returning false lets it end a || chain.
    bool Missing() {
        if (m_isDocument) LogMajor("%s response has no ResultCode", Name().c_str());
        return false;
    }

    Command m_command;
    XmlDocument m_doc;
    bool m_isDocument = false;
};

bool ReadBasic(Command command, std::u16string_view text, BasicResponse& r) {
    ResponseScanner s(command, text);
    if (!s.IsDocument()) return false;
    // Only ResultCode decides the result; a missing SequenceID, ServerVersion or Message leaves
    // that field unchanged.
    s.Text(u"SequenceID", r.sequenceId);
    s.Text(u"ServerVersion", r.serverVersion);
    bool ok = s.ResultCode(r.resultCode);
    s.Text(u"Message", r.message);
    return ok;
}

// Split at every comma, empty pieces dropped (the server's "GMT+08:00," has one piece only).
std::vector<std::u16string_view> SplitCommas(std::u16string_view text) {
    std::vector<std::u16string_view> pieces;
    size_t start = 0;
    // The <= lets the piece after a final comma be examined; at start == size it is empty and
    // dropped. Example: u"a,,b," gives a and b.
    while (start <= text.size()) {
        size_t comma = text.find(u',', start);
        size_t end = comma == std::u16string_view::npos ? text.size() : comma;
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

}  // namespace

int AtoiText(std::u16string_view text) {
    // Leading blanks and one sign are allowed, digits are read up to the first non-digit, and a
    // text with no digits gives 0.
    size_t i = DigitsStart(text);
    if (i == std::u16string_view::npos) return 0;
    // DigitsStart stopped right after any sign, so the unit before the first digit is the sign
    // when there was one.
    bool negative = i > 0 && text[i - 1] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // The accumulator stops at INT_MAX + 1 so a long run of digits cannot overflow long long,
        // while u"-2147483648" still negates to INT_MIN exactly; u"99999999999" gives INT_MAX and
        // u"-99999999999" gives INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool ReadDataUploadResponse(std::u16string_view text, DataUploadResponse& r) {
    ResponseScanner s(Command::kDataUpload, text);
    if (!s.IsDocument()) return false;
    s.Text(u"SequenceID", r.sequenceId);
    s.Text(u"ServerVersion", r.serverVersion);
    bool ok = s.ResultCode(r.resultCode);
    s.Text(u"Message", r.message);
    s.Text(u"URL", r.url);
    return ok;
}

bool ReadBindingQueryResponse(std::u16string_view text, BindingQueryResponse& r) {
    ResponseScanner s(Command::kBindingQuery, text);
    if (!s.IsDocument()) return false;
    s.Text(u"SequenceID", r.sequenceId);
    s.Text(u"ServerVersion", r.serverVersion);
    std::u16string zone;
    if (s.Text(u"TimeZone", zone)) {
        // Searching from index 1 ignores a comma in the first position. u"GMT+08:00,8" gives
        // timeZoneText GMT+08:00 and timeZone 8; u"GMT+08:00," keeps one piece and fails before
        // ResultCode is read; without a comma the whole text is the number.
        if (zone.find(u',', 1) != std::u16string::npos) {
            std::vector<std::u16string_view> pieces = SplitCommas(zone);
            if (pieces.size() < 2) {
                LogMajor("BindingQuery response TimeZone '%s' has no number",
                         wiretext::ToUtf8Lossy(zone).c_str());
                return false;
            }
            r.timeZoneText = std::u16string(pieces[0]);
            r.timeZone = AtoiText(pieces[1]);
        } else {
            r.timeZone = AtoiText(zone);
        }
    }
    bool ok = s.ResultCode(r.resultCode);
    s.Text(u"Message", r.message);
    s.Text(u"UserName", r.userName);
    s.Text(u"LastUploadDate", r.lastUploadDate);
    s.Int(u"LastDayID", r.lastDayId);
    s.Int(u"LastHourID", r.lastHourId);
    s.Text(u"TimeStamp", r.timeStamp);
    // Cleared when absent so a struct reused across reads does not keep an earlier URL; the other
    // optional fields are not reset.
    if (!s.Text(u"UpdateUrl", r.updateUrl)) r.updateUrl.clear();
    std::u16string unused;
    // BindInfo's own text is ignored: the call only finds the element, and Into lets its children
    // be read before Out returns to the outer level.
    if (s.Text(u"BindInfo", unused) && s.Into()) {
        s.Int(u"GoalStepNum", r.goalStepNum);
        s.Int(u"Weight", r.weight);
        s.Int(u"StepWidth", r.stepWidth);
        s.Text(u"InitDate", r.initDate);
        s.Out();
    }
    return ok;
}

bool ReadSynchronizedResponse(std::u16string_view text, BasicResponse& r) {
    return ReadBasic(Command::kSynchronized, text, r);
}
bool ReadVerificationResponse(std::u16string_view text, BasicResponse& r) {
    return ReadBasic(Command::kVerification, text, r);
}
bool ReadRegistrationResponse(std::u16string_view text, BasicResponse& r) {
    return ReadBasic(Command::kRegistration, text, r);
}
bool ReadLogCommitResponse(std::u16string_view text, BasicResponse& r) {
    return ReadBasic(Command::kLogCommit, text, r);
}

bool ReadBindingResponse(std::u16string_view text, BindingResponse& r) {
    ResponseScanner s(Command::kBinding, text);
    if (!s.IsDocument()) return false;
    s.Text(u"SequenceID", r.sequenceId);
    // addtionrule is read between SequenceID and ServerVersion to match where it sits in this
    // response.
    s.Text(u"addtionrule", r.addtionrule);
    s.Text(u"ServerVersion", r.serverVersion);
    bool ok = s.ResultCode(r.resultCode);
    s.Text(u"Message", r.message);
    return ok;
}

bool ReadLoginWebResponse(std::u16string_view text, LoginWebResponse& r) {
    ResponseScanner s(Command::kLoginWeb, text);
    if (!s.IsDocument()) return false;
    s.Text(u"SequenceID", r.sequenceId);
    s.Text(u"ServerVersion", r.serverVersion);
    bool ok = s.ResultCode(r.resultCode);
    s.Text(u"Message", r.message);
    s.Text(u"Url", r.url);
    return ok;
}

bool ReadGetCompetitionRuleResponse(std::u16string_view text, GetCompetitionRuleResponse& r) {
    ResponseScanner s(Command::kGetCompetitionRule, text);
    if (!s.IsDocument()) return false;
    std::u16string unused;
    if (s.Text(u"SaveRule", unused) && s.Into()) {
        s.Text(u"ActiveRule", r.savedRule);
        s.Out();
    }
    // Each pass finds the next Active element after the one just left, as the scanner reads
    // forward; the loop ends at the first missing Active or one that Into cannot enter.
    while (s.Text(u"Active", unused) && s.Into()) {
        CompetitionRule rule;
        s.Text(u"ActiveName", rule.name);
        s.Text(u"ActiveRule", rule.rule);
        s.Out();
        r.activeRules.push_back(std::move(rule));
    }
    // This response has no ResultCode, so any document counts as success, even one with no rules.
    return true;
}

bool ReadSetTimezoneResponse(std::u16string_view text, SetTimezoneResponse& r) {
    ResponseScanner s(Command::kSetTimezone, text);
    if (!s.IsDocument()) return false;
    bool ok = s.ResultCodeText(r.resultCode);
    s.Text(u"Message", r.message);
    return ok;
}

bool ReadAddtionRuleResponse(std::u16string_view text, AddtionRuleResponse& r) {
    ResponseScanner s(Command::kAddtionRule, text);
    if (!s.IsDocument()) return false;
    s.Text(u"commond", r.commond);
    bool ok = s.ResultCodeText(r.resultCode);
    s.Text(u"Message", r.message);
    return ok;
}

bool ReadServerURLResponse(std::u16string_view text, ServerURLResponse& r) {
    ResponseScanner s(Command::kServerURL, text);
    if (!s.IsDocument()) return false;
    s.Text(u"SequenceID", r.sequenceId);
    s.Text(u"Url", r.url);
    bool ok = s.ResultCode(r.resultCode);
    s.Text(u"Message", r.message);
    return ok;
}

}  // namespace podrix
