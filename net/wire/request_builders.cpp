/*
 * Builds the plaintext XML request document for each of the twelve commands. Each builder creates
 * a RequestWriter, which opens root "xml" and adds commond, SequenceID and ClientVersion. The
 * builder then appends the command's elements in the server's order, using Into and Out to step
 * into the element last added and back up. The first failure (a model the command does not accept,
 * a character outside the code page, or an element the document would not add) is stored, and
 * every later call does nothing. Finish then either logs that one reason and returns nullopt, or
 * returns the document text. DeviceType names come from a compile-time UTF-16 copy of the model
 * table.
 */
#include <array>
#include <charconv>
#include <cstddef>

#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "foundation/settings.h"
#include "net/wire/commands.h"
#include "net/wire/text_codec.h"
#include "net/wire/xml_document.h"

namespace podrix {
namespace {

// The table's model names as the wide texts the documents carry, made once at compile time.
struct WideModelName {
    // Eight units hold a name of up to seven characters plus the terminating zero; the
    // static_assert below checks every table entry against this size.
    char16_t text[8] = {};
};
// Widens each ASCII name unit by unit. The j + 1 bound always leaves the last unit zero, so a name
// that is too long would be cut short; WideModelNamesFit stops the build before that can happen.
constexpr std::array<WideModelName, std::size(kModelTable)> WideModelNames() {
    std::array<WideModelName, std::size(kModelTable)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char* name = kModelTable[i].name;
        for (std::size_t j = 0; name[j] != '\0' && j + 1 < std::size(out[i].text); ++j)
            out[i].text[j] = static_cast<char16_t>(name[j]);
    }
    return out;
}
// Kept in step with kModelTable, index for index, so DeviceTypeName can turn a table pointer into
// its wide name by pointer difference.
constexpr std::array<WideModelName, std::size(kModelTable)> kWideModelNames = WideModelNames();
// Counts each name's length without its terminator; n + 1 adds the terminator back. A 7-character
// name needs 8 units and fits; an 8-character name needs 9 units and fails the build.
constexpr bool WideModelNamesFit() {
    for (const ModelEntry& m : kModelTable) {
        std::size_t n = 0;
        while (m.name[n] != '\0') ++n;
        if (n + 1 > std::size(WideModelName{}.text)) return false;
    }
    return true;
}
static_assert(WideModelNamesFit(), "a model name is longer than WideModelName holds");

// Widens each byte to one UTF-16 unit, which is correct only for ASCII; here it only receives
// to_chars output.
std::u16string Ascii(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

// Appends the request's elements in order; the first problem stops it and is kept for Finish.
class RequestWriter {
public:
    // Keeps a reference to the header, so the header must outlive the writer; every builder passes
    // a member of its own argument. If one of the three common elements is refused, that becomes
    // the kept reason.
    RequestWriter(Command command, const RequestHeader& header)
        : m_command(command), m_header(header) {
        m_doc.AddRootElement(u"xml");
        Text(u"commond", CommandName(command));
        Text(u"SequenceID", header.sequenceId);
        Text(u"ClientVersion", kClientVersion);
    }

    void DeviceSerial() { Text(u"DeviceSerial", m_header.deviceSerial); }
    // An unsupported model refuses the whole request, and the reason names the model type code.
    void DeviceType() {
        const char16_t* name = DeviceTypeName(m_command, m_header.modelType);
        if (name == nullptr) {
            Refuse("model type " + std::to_string(m_header.modelType) + " is not supported");
            return;
        }
        Text(u"DeviceType", name);
    }

    // After a refusal this returns at once, so no later element reaches the document and only the
    // first reason survives. FirstUnencodable yields 0 when every character fits, so the if both
    // tests and captures the offending code point.
    void Text(const char16_t* name, std::u16string_view value) {
        if (!m_error.empty()) return;
        if (char32_t bad = wiretext::FirstUnencodable(value)) {
            Refuse(wiretext::ToUtf8Lossy(name) + " holds " + wiretext::CodePointName(bad) +
                   ", which the code page " + kCodePage.Value() + " cannot hold");
            return;
        }
        if (!m_doc.AddChildElement(name, value))
            Refuse("element " + wiretext::ToUtf8Lossy(name) + " was not added");
    }

    // 24 units hold the longest long long, which is 20 characters with its sign.
    void Number(const char16_t* name, long long value) {
        char16_t buf[24];
        Text(name, NumberView(value, buf));
    }

    // "%lf": fixed point, six decimals; to_chars because printf follows the locale's decimal
    // point, and the server reads ".".
    void Fixed(const char16_t* name, double value) {
        // The largest double written in fixed form is about 309 integer digits plus sign, point
        // and six decimals, so 400 bytes always fit it. For example, 12.5 gives "12.500000".
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
        Text(name, Ascii(std::string_view(buf, r.ptr - buf)));
    }

    // Called after Into, so the attribute goes on the element just entered, not on a child.
    void Attribute(const char16_t* name, std::u16string_view value) {
        if (!m_error.empty()) return;
        if (char32_t bad = wiretext::FirstUnencodable(value)) {
            Refuse(wiretext::ToUtf8Lossy(name) + " holds " + wiretext::CodePointName(bad) +
                   ", which the code page " + kCodePage.Value() + " cannot hold");
            return;
        }
        if (!m_doc.SetAttribute(name, value))
            Refuse("attribute " + wiretext::ToUtf8Lossy(name) + " was not set");
    }

    // Skipped after a refusal, because that document is thrown away and its cursor no longer
    // matters.
    void Into() {
        if (m_error.empty()) m_doc.IntoElement();
    }
    void Out() {
        if (m_error.empty()) m_doc.OutOfElement();
    }

    // Moves the document out, so call it once, as the last call on the writer.
    std::optional<std::u16string> Finish(std::string* error) {
        if (!m_error.empty()) {
            LogMajor("Request %s refused: %s",
                     wiretext::ToUtf8Lossy(CommandName(m_command)).c_str(), m_error.c_str());
            if (error != nullptr) *error = m_error;
            return std::nullopt;
        }
        return std::move(m_doc).DocumentText();
    }

    // Decimal digits written into `buf`, which must hold 24 units.
    static std::u16string_view NumberView(long long value, char16_t* buf) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        size_t n = static_cast<size_t>(r.ptr - digits);
        for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char16_t>(digits[i]);
        return {buf, n};
    }

    // Copies the digits into an owned string so the text outlives the stack buffer.
    static std::u16string NumberText(long long value) {
        char16_t buf[24];
        return std::u16string(NumberView(value, buf));
    }

private:
    // A later reason never replaces the first one.
    void Refuse(std::string why) {
        if (m_error.empty()) m_error = std::move(why);
    }

    Command m_command;
    const RequestHeader& m_header;
    XmlDocument m_doc;
    std::string m_error;
};

// "v1,v2,v3,v4" into `buf` (at least 48 units).
std::u16string_view HourText(const UploadHour& hour, char16_t* buf) {
    size_t n = 0;
    for (size_t i = 0; i < hour.values.size(); ++i) {
        if (i > 0) buf[n++] = u',';
        char digits[12];
        auto r = std::to_chars(digits, digits + sizeof digits, hour.values[i]);
        for (const char* p = digits; p != r.ptr; ++p) buf[n++] = static_cast<char16_t>(*p);
    }
    return {buf, n};
}

}  // namespace

// The empty string after the switch is reached only for a value that is none of the enumerators.
const char16_t* CommandName(Command command) {
    switch (command) {
        case Command::kDataUpload:
            return u"DataUpload";
        case Command::kBindingQuery:
            return u"BindingQuery";
        case Command::kSynchronized:
            return u"Synchronized";
        case Command::kVerification:
            return u"Verification";
        case Command::kRegistration:
            return u"Registration";
        case Command::kBinding:
            return u"Binding";
        case Command::kLoginWeb:
            return u"LoginWeb";
        case Command::kLogCommit:
            return u"LogCommit";
        case Command::kGetCompetitionRule:
            return u"GetCompetitionRule";
        case Command::kSetTimezone:
            return u"SetTimezone";
        case Command::kAddtionRule:
            return u"AddtionRule";
        case Command::kServerURL:
            return u"ServerURL";
    }
    return u"";
}

// A code missing from the table fails for every command. The lookup-and-bind-check feature is
// tested only for BindingQuery and ServerURL. The returned text lives in a static array and stays
// valid for the whole program.
const char16_t* DeviceTypeName(Command command, int modelType) {
    const ModelEntry* model = FindModel(modelType);
    if (model == nullptr) return nullptr;
    if ((command == Command::kBindingQuery || command == Command::kServerURL) &&
        !ModelHas(modelType, ModelFeature::kLookupAndBindCheck)) {
        return nullptr;
    }
    // The pointer difference is the entry's index in kModelTable, which is also its index in
    // kWideModelNames.
    return kWideModelNames[static_cast<std::size_t>(model - kModelTable)].text;
}

std::optional<std::u16string> BuildDataUploadRequest(const DataUploadRequest& request,
                                                     std::string* error) {
    RequestWriter w(Command::kDataUpload, request.header);
    w.DeviceSerial();
    // This command alone sends the model type code itself.
    w.Number(u"DeviceType", request.header.modelType);
    // DataUpload never calls DeviceType, so a model code missing from the table is not refused
    // here; it is written as a number.
    w.Number(u"DayPackage", request.dayPackage);
    w.Number(u"HourPackage", request.hourPackage);
    // Adds an empty DayInfo, and Into makes the day records its children.
    w.Text(u"DayInfo", {});
    w.Into();
    for (const UploadDay& day : request.days) {
        w.Text(u"day", {});
        w.Into();
        w.Attribute(u"datetime", day.datetime);
        char16_t packet[24];
        // The packet buffer lives until the end of this iteration, which is long enough because
        // Attribute uses the view at once.
        w.Attribute(u"daypacket", RequestWriter::NumberView(day.daypacket, packet));
        w.Number(u"Weight", day.weight);
        w.Number(u"StepWidth", day.stepWidth);
        w.Number(u"GoalStepNum", day.goalStepNum);
        w.Number(u"StepNumber", day.stepNumber);
        w.Number(u"WalkDistance", day.walkDistance);
        w.Number(u"WalkTime", day.walkTime);
        w.Fixed(u"CalorieConsumed", day.calorieConsumed);
        w.Fixed(u"FatConsumed", day.fatConsumed);
        w.Fixed(u"ExerciseAmount", day.exerciseAmount);
        w.Out();
    }
    // Leaves DayInfo so that HourInfo becomes its sibling under the root.
    w.Out();
    w.Text(u"HourInfo", {});
    w.Into();
    // Builds "hour0" to "hour25" once. The static is initialised once in a thread-safe way, and
    // its strings back the c_str pointers passed to Text.
    static const auto kSlotNames = [] {
        std::array<std::u16string, UploadHourGroup::kSlotCount> names;
        for (int i = 0; i < UploadHourGroup::kSlotCount; ++i)
            names[i] = u"hour" + RequestWriter::NumberText(i);
        return names;
    }();
    for (size_t g = 0; g < request.hourGroups.size(); ++g) {
        const UploadHourGroup& group = request.hourGroups[g];
        // Two day records of one date share their hours: send them once.
        if (g > 0 && group.date == request.hourGroups[g - 1].date) continue;
        w.Text(u"hours", {});
        w.Into();
        w.Attribute(u"datetime", group.date);
        for (int slot = 0; slot < UploadHourGroup::kSlotCount; ++slot) {
            // A slot with several records gives several elements of the same name, in list order;
            // an empty slot gives none.
            for (const UploadHour& hour : group.slots[slot]) {
                char16_t text[48], packet[24];
                w.Text(kSlotNames[slot].c_str(), HourText(hour, text));
                w.Into();
                w.Attribute(u"hourpacket", RequestWriter::NumberView(hour.hourPacket, packet));
                w.Out();
            }
        }
        w.Out();
    }
    w.Out();
    return w.Finish(error);
}

std::optional<std::u16string> BuildBindingQueryRequest(const BindingQueryRequest& request,
                                                       std::string* error) {
    RequestWriter w(Command::kBindingQuery, request.header);
    // The server expects the literal "NULL" here; the real serial goes under DeviceSerialNew.
    w.Text(u"DeviceSerial", u"NULL");
    w.Text(u"DeviceSerialNew", request.header.deviceSerial);
    w.DeviceType();
    w.Number(u"TimeZone", request.timeZone);
    w.Text(u"BindInfo", {});
    w.Into();
    w.Number(u"GoalStepNum", request.goalStepNum);
    w.Number(u"Weight", request.weight);
    w.Number(u"StepWidth", request.stepWidth);
    w.Text(u"InitDate", request.initDate);
    // Steps back out of BindInfo to the root before Finish.
    w.Out();
    return w.Finish(error);
}

std::optional<std::u16string> BuildSynchronizedRequest(const SynchronizedRequest& request,
                                                       std::string* error) {
    RequestWriter w(Command::kSynchronized, request.header);
    w.DeviceSerial();
    w.DeviceType();
    w.Number(u"GoalStepNum", request.goalStepNum);
    w.Number(u"Weight", request.weight);
    w.Number(u"StepWidth", request.stepWidth);
    return w.Finish(error);
}

std::optional<std::u16string> BuildVerificationRequest(const VerificationRequest& request,
                                                       std::string* error) {
    RequestWriter w(Command::kVerification, request.header);
    w.DeviceSerial();
    w.DeviceType();
    w.Text(u"UserName", request.userName);
    w.Text(u"Mobile", request.mobile);
    return w.Finish(error);
}

std::optional<std::u16string> BuildRegistrationRequest(const RegistrationRequest& request,
                                                       std::string* error) {
    RequestWriter w(Command::kRegistration, request.header);
    // Registration and ServerURL send DeviceType before DeviceSerial; swapping the two calls
    // changes the element order the server reads.
    w.DeviceType();
    w.DeviceSerial();
    w.Text(u"UserName", request.userName);
    w.Text(u"Mobile", request.mobile);
    w.Text(u"AuthCode", request.authCode);
    return w.Finish(error);
}

std::optional<std::u16string> BuildBindingRequest(const BindingRequest& request,
                                                  std::string* error) {
    RequestWriter w(Command::kBinding, request.header);
    w.DeviceSerial();
    w.DeviceType();
    w.Text(u"UserName", request.userName);
    w.Text(u"Password", request.password);
    w.Text(u"Flag", request.flag);
    return w.Finish(error);
}

std::optional<std::u16string> BuildLoginWebRequest(const LoginWebRequest& request,
                                                   std::string* error) {
    RequestWriter w(Command::kLoginWeb, request.header);
    w.DeviceSerial();
    w.DeviceType();
    w.Number(u"PageView", request.pageView);
    return w.Finish(error);
}

std::optional<std::u16string> BuildLogCommitRequest(const LogCommitRequest& request,
                                                    std::string* error) {
    RequestWriter w(Command::kLogCommit, request.header);
    w.DeviceSerial();
    w.DeviceType();
    w.Text(u"SystemDesc", request.systemDesc);
    w.Text(u"BrowserDesc", request.browserDesc);
    w.Text(u"LogData", request.logData);
    return w.Finish(error);
}

std::optional<std::u16string> BuildGetCompetitionRuleRequest(
    const GetCompetitionRuleRequest& request, std::string* error) {
    RequestWriter w(Command::kGetCompetitionRule, request.header);
    // GetCompetitionRule, SetTimezone and AddtionRule never call DeviceType, so the model code is
    // neither checked nor sent for them.
    w.DeviceSerial();
    return w.Finish(error);
}

std::optional<std::u16string> BuildSetTimezoneRequest(const SetTimezoneRequest& request,
                                                      std::string* error) {
    RequestWriter w(Command::kSetTimezone, request.header);
    w.DeviceSerial();
    w.Text(u"Timezone", request.timezone);
    return w.Finish(error);
}

std::optional<std::u16string> BuildAddtionRuleRequest(const AddtionRuleRequest& request,
                                                      std::string* error) {
    RequestWriter w(Command::kAddtionRule, request.header);
    w.DeviceSerial();
    w.Text(u"Rule", request.rule);
    return w.Finish(error);
}

std::optional<std::u16string> BuildServerURLRequest(const ServerURLRequest& request,
                                                    std::string* error) {
    RequestWriter w(Command::kServerURL, request.header);
    w.DeviceType();
    w.DeviceSerial();
    return w.Finish(error);
}

}  // namespace podrix
