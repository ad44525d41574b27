// The twelve server commands: one request builder and one response reader each, and the
// encrypted wrapper in which every request but ServerURL travels.
//
// Requests: root "xml", then `commond`, `SequenceID`, `ClientVersion` and the command's
// elements in the server's fixed order (see each builder). A builder returns nullopt (and logs
// why, and says so in `error` in UTF-8) when the model is not supported by the command or a text
// holds a character the code page (GBK) cannot hold: such a character would reach the server
// silently replaced, so the request is refused instead. Callers map that refusal to
// kResultUnsendableText.
//
// Responses: each element is searched among the root's children only after the element found
// last, so elements must come in the listed order; one that comes too early is not seen. A value
// not found keeps what the caller put in the struct before the call. Numbers are read like C
// atoi (leading digits, else 0). A reader returns false, and logs why, when the text is not an
// XML document or ResultCode is missing or not a number (so a broken answer is never taken as
// success), and for the BindingQuery TimeZone rule below.
//
// All functions are thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace podrix {

inline constexpr char16_t kClientVersion[] = u"4.1.0";

// Result used by the operations when a request was refused because a text holds a character
// the code page cannot hold (distinct from -1, a call that failed).
inline constexpr int kResultUnsendableText = -2;

enum class Command {
    kDataUpload,
    kBindingQuery,
    kSynchronized,
    kVerification,
    kRegistration,
    kBinding,
    kLoginWeb,
    kLogCommit,
    kGetCompetitionRule,
    kSetTimezone,
    kAddtionRule,
    kServerURL,
};

// The `commond` text, e.g. u"DataUpload".
const char16_t* CommandName(Command command);

// The model name sent as DeviceType for a model type code (the model table's name), or nullptr
// when the command does not accept the model: a code outside the table, or for BindingQuery and
// ServerURL a model the lookup and the bind check do not serve.
const char16_t* DeviceTypeName(Command command, int modelType);

// What every request starts with.
struct RequestHeader {
    std::u16string sequenceId;    // local time of the request, 14 digits (TimeStamp14)
    std::u16string deviceSerial;  // the pedometer's serial
    int modelType = 0;            // model type code 1-6
};

// ---- requests ----

struct UploadDay {
    std::u16string datetime;  // YYYYMMDD
    int daypacket = 0;
    int weight = 0;
    int stepWidth = 0;
    int goalStepNum = 0;
    int stepNumber = 0;
    int walkDistance = 0;
    int walkTime = 0;
    double calorieConsumed = 0;  // written with six decimals
    double fatConsumed = 0;
    double exerciseAmount = 0;
};

// One hour record: values 1 to 4 become the element text "v1,v2,v3,v4", value 5 `hourpacket`.
struct UploadHour {
    std::array<int, 4> values{};
    int hourPacket = 0;
};

// The hours sent under one day: slots 0-23 are that day's hours, 24 and 25 the hours 0 and 1 of
// the next day; a slot may hold several records (list order is kept).
struct UploadHourGroup {
    static constexpr int kSlotCount = 26;
    std::u16string date;  // YYYYMMDD; a group with the same date as the one before it is skipped
    std::array<std::vector<UploadHour>, kSlotCount> slots;
};

// DeviceSerial, DeviceType (the model type code in decimal), DayPackage, HourPackage, DayInfo
// (`day` elements with attributes datetime, daypacket and nine children), HourInfo (`hours`
// elements with attribute datetime and children hour0 ... hour25).
struct DataUploadRequest {
    RequestHeader header;
    int dayPackage = 0;   // the last day record number the server holds
    int hourPackage = 0;  // the last hour record number the server holds
    std::vector<UploadDay> days;
    std::vector<UploadHourGroup> hourGroups;
};

// DeviceSerial "NULL", DeviceSerialNew (header.deviceSerial), DeviceType, TimeZone, BindInfo
// (GoalStepNum, Weight, StepWidth, InitDate).
struct BindingQueryRequest {
    RequestHeader header;
    int timeZone = 8;
    int goalStepNum = 0;
    int weight = 0;
    int stepWidth = 0;
    std::u16string initDate;
};

// DeviceSerial, DeviceType, GoalStepNum, Weight, StepWidth.
struct SynchronizedRequest {
    RequestHeader header;
    int goalStepNum = 0;
    int weight = 0;
    int stepWidth = 0;
};

// DeviceSerial, DeviceType, UserName, Mobile.
struct VerificationRequest {
    RequestHeader header;
    std::u16string userName;
    std::u16string mobile;
};

// DeviceType, DeviceSerial (this order), UserName, Mobile, AuthCode.
struct RegistrationRequest {
    RequestHeader header;
    std::u16string userName;
    std::u16string mobile;
    std::u16string authCode;
};

// DeviceSerial, DeviceType, UserName, Password, Flag.
struct BindingRequest {
    RequestHeader header;
    std::u16string userName;
    std::u16string password;
    std::u16string flag;
};

// DeviceSerial, DeviceType, PageView.
struct LoginWebRequest {
    RequestHeader header;
    int pageView = 0;
};

// DeviceSerial, DeviceType, SystemDesc, BrowserDesc, LogData.
struct LogCommitRequest {
    RequestHeader header;
    std::u16string systemDesc;
    std::u16string browserDesc;
    std::u16string logData;
};

// DeviceSerial only (no DeviceType).
struct GetCompetitionRuleRequest {
    RequestHeader header;
};

// DeviceSerial (no DeviceType), Timezone (e.g. "Asia,+08").
struct SetTimezoneRequest {
    RequestHeader header;
    std::u16string timezone;
};

// DeviceSerial (no DeviceType), Rule (e.g. "6,7,8#3000;18,19,20#4000").
struct AddtionRuleRequest {
    RequestHeader header;
    std::u16string rule;
};

// DeviceType, DeviceSerial (this order). Travels unencrypted.
struct ServerURLRequest {
    RequestHeader header;
};

std::optional<std::u16string> BuildDataUploadRequest(const DataUploadRequest& request,
                                                     std::string* error = nullptr);
std::optional<std::u16string> BuildBindingQueryRequest(const BindingQueryRequest& request,
                                                       std::string* error = nullptr);
std::optional<std::u16string> BuildSynchronizedRequest(const SynchronizedRequest& request,
                                                       std::string* error = nullptr);
std::optional<std::u16string> BuildVerificationRequest(const VerificationRequest& request,
                                                       std::string* error = nullptr);
std::optional<std::u16string> BuildRegistrationRequest(const RegistrationRequest& request,
                                                       std::string* error = nullptr);
std::optional<std::u16string> BuildBindingRequest(const BindingRequest& request,
                                                  std::string* error = nullptr);
std::optional<std::u16string> BuildLoginWebRequest(const LoginWebRequest& request,
                                                   std::string* error = nullptr);
std::optional<std::u16string> BuildLogCommitRequest(const LogCommitRequest& request,
                                                    std::string* error = nullptr);
std::optional<std::u16string> BuildGetCompetitionRuleRequest(
    const GetCompetitionRuleRequest& request, std::string* error = nullptr);
std::optional<std::u16string> BuildSetTimezoneRequest(const SetTimezoneRequest& request,
                                                      std::string* error = nullptr);
std::optional<std::u16string> BuildAddtionRuleRequest(const AddtionRuleRequest& request,
                                                      std::string* error = nullptr);
std::optional<std::u16string> BuildServerURLRequest(const ServerURLRequest& request,
                                                    std::string* error = nullptr);

// ---- the encrypted wrapper ----

// The request document in the code page: the plaintext that is encrypted (and that the bind
// check logs). Nullopt when a character cannot be held by the code page.
std::optional<std::string> RequestPlaintext(std::u16string_view document,
                                            std::string* error = nullptr);

// The wrapper document: encryption "YES", deviceserial (the key serial), clientversion,
// ciphertext (Base64).
std::u16string BuildWrapper(std::string_view keySerial, std::string_view ciphertextBase64);

// The whole way from a request document to the text sent as `in0`: plaintext, key serial of
// `deviceSerial`, AES, Base64, wrapper.
std::optional<std::u16string> EncryptRequest(std::u16string_view document,
                                             std::u16string_view deviceSerial,
                                             std::string* error = nullptr);

// The service's side of the wrapper: its four fields as sent.
struct WrapperFields {
    std::u16string encryption;
    std::u16string deviceSerial;  // the key serial
    std::u16string clientVersion;
    std::u16string ciphertext;  // Base64
};
// False when the text is not a document or lacks `ciphertext`.
bool ReadWrapper(std::u16string_view text, WrapperFields& fields);
// Decrypts a wrapper back to the request document (the key comes from the wrapper's key serial).
std::optional<std::u16string> DecryptRequest(std::u16string_view wrapperText,
                                             std::string* error = nullptr);

// ---- responses ----

// Synchronized, Verification, Registration, LogCommit.
struct BasicResponse {
    std::u16string sequenceId;
    std::u16string serverVersion;
    int resultCode = 0;
    std::u16string message;
};

struct DataUploadResponse {
    std::u16string sequenceId;
    std::u16string serverVersion;
    int resultCode = 0;
    std::u16string message;
    std::u16string url;  // element `URL`
};

struct BindingQueryResponse {
    std::u16string sequenceId;
    std::u16string serverVersion;
    int timeZone = 0;
    std::u16string timeZoneText;  // set only when the TimeZone text is "text,number"
    int resultCode = 0;
    std::u16string message;
    std::u16string userName;
    std::u16string lastUploadDate;
    int lastDayId = 0;
    int lastHourId = 0;
    std::u16string timeStamp;
    std::u16string updateUrl;  // emptied when the response has none
    // BindInfo; kept as they were when the response has no BindInfo
    int goalStepNum = 0;
    int weight = 0;
    int stepWidth = 0;
    std::u16string initDate;
};

struct BindingResponse {
    std::u16string sequenceId;
    std::u16string addtionrule;  // the user's morning/evening rule text, may be empty
    std::u16string serverVersion;
    int resultCode = 0;
    std::u16string message;
};

struct LoginWebResponse {
    std::u16string sequenceId;
    std::u16string serverVersion;
    int resultCode = 0;
    std::u16string message;
    std::u16string url;  // element `Url`
};

struct CompetitionRule {
    std::u16string name;  // ActiveName
    std::u16string rule;  // ActiveRule, rule text
};

struct GetCompetitionRuleResponse {
    std::u16string savedRule;  // SaveRule/ActiveRule
    std::vector<CompetitionRule> activeRules;
};

// SetTimezone: success is the text "0000", so ResultCode stays text.
struct SetTimezoneResponse {
    std::u16string resultCode;
    std::u16string message;
};

struct AddtionRuleResponse {
    std::u16string commond;
    std::u16string resultCode;  // success is "0000"
    std::u16string message;
};

struct ServerURLResponse {
    std::u16string sequenceId;
    std::u16string url;  // element `Url`
    int resultCode = 0;
    std::u16string message;
};

// SequenceID, ServerVersion, ResultCode, Message, URL.
bool ReadDataUploadResponse(std::u16string_view text, DataUploadResponse& response);
// SequenceID, ServerVersion, TimeZone, ResultCode, Message, UserName, LastUploadDate, LastDayID,
// LastHourID, TimeStamp, UpdateUrl, BindInfo (GoalStepNum, Weight, StepWidth, InitDate).
// TimeZone: a text with a comma after its first character is split at its commas (empty pieces
// dropped); piece 1 is the zone text and piece 2 the number, and fewer than two pieces make the
// whole response unreadable (false). Otherwise the whole text is the number.
bool ReadBindingQueryResponse(std::u16string_view text, BindingQueryResponse& response);
// SequenceID, ServerVersion, ResultCode, Message.
bool ReadSynchronizedResponse(std::u16string_view text, BasicResponse& response);
bool ReadVerificationResponse(std::u16string_view text, BasicResponse& response);
bool ReadRegistrationResponse(std::u16string_view text, BasicResponse& response);
bool ReadLogCommitResponse(std::u16string_view text, BasicResponse& response);
// SequenceID, addtionrule, ServerVersion, ResultCode, Message.
bool ReadBindingResponse(std::u16string_view text, BindingResponse& response);
// SequenceID, ServerVersion, ResultCode, Message, Url.
bool ReadLoginWebResponse(std::u16string_view text, LoginWebResponse& response);
// SaveRule (its ActiveRule), then every Active (ActiveName, ActiveRule) in order. This response
// has no ResultCode: false only when the text is not a document.
bool ReadGetCompetitionRuleResponse(std::u16string_view text, GetCompetitionRuleResponse& response);
// ResultCode (text), Message.
bool ReadSetTimezoneResponse(std::u16string_view text, SetTimezoneResponse& response);
// commond, ResultCode (text), Message.
bool ReadAddtionRuleResponse(std::u16string_view text, AddtionRuleResponse& response);
// SequenceID, Url, ResultCode, Message.
bool ReadServerURLResponse(std::u16string_view text, ServerURLResponse& response);

// C atoi over UTF-16 text without its overflow: optional blanks and sign, then leading digits
// (clamped to the int range); 0 when there are none.
int AtoiText(std::u16string_view text);

}  // namespace podrix
