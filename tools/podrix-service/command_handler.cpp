/*
 * Turns each client request into the answer text the client expects, keeping accounts, bindings,
 * uploads and settings in a ServiceStore. HandleLookup answers the ServerURL lookup by itself.
 * HandleData opens the wrapper, reads the command and hands a Request to Dispatch. Dispatch checks
 * that the wrapper's key serial belongs to the device the request names, then calls one of eleven
 * command methods through a member-pointer table. Command methods share OwnerOf to refuse lost or
 * unbound devices, and Error, which shapes a refusal like that command's normal answer. Login URLs
 * carry a random token; the store keeps only its Sha256Hex with an expiry, and RedeemLoginToken
 * trades the token back for a user name.
 */
#include "tools/podrix-service/command_handler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "net/wire/cipher.h"
#include "tools/podrix-service/response_builder.h"
#include "tools/podrix-service/service_crypto.h"
#include "tools/podrix-service/service_request.h"
#include "tools/podrix-service/service_settings.h"
#include "tools/podrix-service/service_time.h"

namespace podrix::service {

namespace {

// Texts the client shows as they are (its own message table and the name-check answers).
constexpr char kMsgNameTakenCheck[] = "(0017)该用户名已被占用，请您重新填写用户名";
constexpr char kMsgBadNameCheck[] = "(0039)用户名中只能包含数字、英文字母或者汉字";
constexpr char kMsgNameLength[] = "用户名不能小于3个字符或大于15个字符(0013)";
constexpr char kMsgNameTaken[] = "该用户名已被占用，请您重新填写用户名(0017)";
constexpr char kMsgMobileTaken[] = "该手机号码已被占用，请您重新填写手机号码(0018)";
constexpr char kMsgWrongCode[] = "您未能成功注册,请确认验证码填写是否正确(0019)";
constexpr char kMsgExpiredCode[] = "验证码已过期，请您重新获取验证码(0020)";
constexpr char kMsgBadMobile[] = "手机号有误，请您重新填写(0023)";
constexpr char kMsgRegistered[] = "恭喜您注册成功，欢迎开始Podrix健康生活(0016)";
constexpr char kMsgBound[] = "计步器绑定成功，欢迎使用Podrix网(0004)";
constexpr char kMsgBadLogin[] = "用户名或密码不正确，请检查(0007)";
constexpr char kMsgUserHasDevice[] = "您已绑定了一个计步器，不能重复绑定(0008)";
constexpr char kMsgFromTomorrow[] = "新绑定的计步器明天开始生效(0034)";
constexpr char kMsgNewDevice[] = "您插入的是新计步器,请您注册并绑定计步器(0010)";
constexpr char kMsgLost[] = "设备已挂失，如需恢复请联系客服进行处理(0033)";
constexpr char kMsgBusy[] = "服务器繁忙，请稍后重试(0032)";
constexpr char kMsgUnsupported[] = "Podrix网不支持该设备(0035)";
constexpr char kMsgOtherAccount[] =
    "该计步器中有其他账号的数据。选择“覆盖”将清除原账号在该计步器上的数据并立即生效，"
    "选择“明日生效”则新账号从明天开始记录。";
constexpr char kMsgOldDevice[] =
    "您原来的计步器可能还有数据没有上传。是否先连接原来的计步器上传数据？";

// Models the lookup and the bind check serve, by their exact names (the model table says which).
bool IsServedModel(const std::string& name) {
    // Takes the model's name. DataUpload checks the numeric DeviceType with IsKnownModel instead.
    return ModelHas(ModelTypeCode(name), ModelFeature::kLookupAndBindCheck);
}

bool IsDigits(const std::string& s) {
    // The empty string is not digits.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Digits, Latin letters and CJK ideographs only.
bool NameCharactersAllowed(const std::string& utf8) {
    std::u16string wide = Utf8ToWide(utf8);
    // A name that is empty, or that decodes to nothing, is refused.
    if (wide.empty()) return false;
    for (char16_t c : wide) {
        bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                  (c >= u'A' && c <= u'Z') || (c >= 0x4E00 && c <= 0x9FFF) ||
                  (c >= 0x3400 && c <= 0x4DBF);
        if (!ok) return false;
    }
    return WideToUtf8(wide) == utf8;  // no undecodable bytes
}

// The client counts the name in code-page bytes: 3 to 15 (7 Chinese characters).
bool NameLengthAllowed(const std::string& utf8) {
    // A name that cannot be converted to the code page is refused. "ab" is 2 bytes, so it is too
    // short.
    auto narrow = Utf8ToCodePage(utf8);
    return narrow && narrow->size() >= 3 && narrow->size() <= 15;
}

// Version texts compared number by number ("4.1.0" < "4.2").
bool VersionOlder(const std::string& a, const std::string& b) {
    // Splits on every dot, and strtol turns an empty or non-numeric piece into 0. Since the loop
    // runs while start <= size, "4." gives {4,0} and "" gives {0}.
    auto parts = [](const std::string& v) {
        std::vector<long> out;
        std::size_t start = 0;
        while (start <= v.size()) {
            std::size_t dot = v.find('.', start);
            if (dot == std::string::npos) dot = v.size();
            out.push_back(std::strtol(v.substr(start, dot - start).c_str(), nullptr, 10));
            start = dot + 1;
        }
        return out;
    };
    std::vector<long> pa = parts(a), pb = parts(b);
    std::size_t n = std::max(pa.size(), pb.size());
    // Pads both lists to the same length with zeros, then compares them in order. For example,
    // "4.1.0" becomes {4,1,0} and "4.2" becomes {4,2,0}; 1 < 2, so the first is older. "4.2" and
    // "4.2.0" count as equal.
    pa.resize(n, 0);
    pb.resize(n, 0);
    return pa < pb;
}

// "Asia,+08" (as the client sets it) to "Asia,8" (as the bind check answers it); nullopt when
// the text is not "<continent key>,<sign><hours>".
std::optional<std::string> BindCheckTimeZone(const std::string& stored) {
    std::size_t comma = stored.find(',');
    // The text needs exactly one comma, and not as the first character, so the key is never empty.
    if (comma == std::string::npos || comma == 0 ||
        stored.find(',', comma + 1) != std::string::npos) {
        return std::nullopt;
    }
    std::string key = stored.substr(0, comma);
    std::string offset = stored.substr(comma + 1);
    // Only a leading '+' is dropped, and a '-' is left for ParseInt. "+08" becomes "08", giving 8,
    // so "Asia,+08" is answered as "Asia,8". Hours must lie between -12 and 14.
    if (!offset.empty() && offset[0] == '+') offset.erase(0, 1);
    auto hours = ParseInt(offset);
    if (!hours || *hours < -12 || *hours > 14) return std::nullopt;
    // The key may hold letters, '_' and '/' only.
    for (char c : key) {
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_' && c != '/')
            return std::nullopt;
    }
    return key + "," + std::to_string(*hours);
}

// "6,7,8#3000;18,19,20#4000": two parts, each hours 0-23 joined by "," then "#" and a target.
bool IsRuleText(const std::string& rule) {
    std::size_t semi = rule.find(';');
    // The rule needs exactly one ';', so there are exactly two parts.
    if (semi == std::string::npos || rule.find(';', semi + 1) != std::string::npos) return false;
    for (const std::string& part : {rule.substr(0, semi), rule.substr(semi + 1)}) {
        std::size_t hash = part.find('#');
        // Refuses a part with no '#' or with no hours before it. The target after '#' must parse
        // as a non-negative whole number.
        if (hash == std::string::npos || hash == 0) return false;
        auto target = ParseInt(part.substr(hash + 1));
        if (!target || *target < 0) return false;
        std::string hours = part.substr(0, hash);
        std::size_t start = 0;
        // Because the loop runs while start <= size, a trailing comma leaves an empty piece, and
        // that piece must also pass ParseInt and the 0-23 range.
        while (start <= hours.size()) {
            std::size_t comma = hours.find(',', start);
            if (comma == std::string::npos) comma = hours.size();
            auto h = ParseInt(hours.substr(start, comma - start));
            if (!h || *h < 0 || *h > 23) return false;
            start = comma + 1;
        }
    }
    return true;
}

// Turns the ten-character year-to-hour form into the fourteen-character form by adding zero
// minutes and seconds.
std::string Padded14(const std::string& yyyymmddhh) {
    return yyyymmddhh + "0000";
}

}  // namespace

// Built by HandleLookup or HandleData; Dispatch then fills in serial, and the command method gets
// it by reference. When command is empty, Error logs "request" and gives the generic answer shape.
struct CommandHandler::Request {
    RequestDocument doc;
    Wrapper wrapper;
    std::string command;
    std::string sequenceId;
    std::string clientVersion;
    std::string serial;  // the device the request is about
    std::string peer;
};

CommandHandler::CommandHandler(ServiceStore& store, HandlerOptions options)
    : m_store(store), m_options(std::move(options)) {}

// The answer most commands give: SequenceID, ServerVersion, ResultCode, Message.
std::string CommandHandler::BasicAnswer(const Request& r, int code, const std::string& message) {
    return ResponseBuilder()
        .Add("SequenceID", r.sequenceId)
        .Add("ServerVersion", kServerVersion)
        .Add("ResultCode", code)
        .Add("Message", message)
        .Text();
}

// Logs the refusal at major level, then lays out the same elements as the command's success
// answer, empty where there is no value. SetTimezone and AddtionRule answers have no SequenceID
// and carry the code as text. ServerURL and GetCompetitionRule answers leave out ServerVersion.
std::string CommandHandler::Error(const Request& r, int code, const std::string& message) {
    const std::string codeText = std::to_string(code);
    podrix::LogMajor("%s from %s serial [%s]: answered %d %s",
                     r.command.empty() ? "request" : r.command.c_str(), r.peer.c_str(),
                     r.serial.c_str(), code, message.c_str());
    ResponseBuilder b;
    if (r.command == "SetTimezone") {
        return b.Add("ResultCode", codeText).Add("Message", message).Text();
    }
    if (r.command == "AddtionRule") {
        return b.Add("commond", r.command)
            .Add("ResultCode", codeText)
            .Add("Message", message)
            .Text();
    }
    b.Add("SequenceID", r.sequenceId);
    if (r.command == "ServerURL") {
        return b.Add("Url").Add("ResultCode", code).Add("Message", message).Text();
    }
    // Binding's own answer puts an addtionrule element before ServerVersion, so the refusal does
    // too.
    if (r.command == "Binding") b.Add("addtionrule");
    if (r.command == "GetCompetitionRule") {
        b.Add("SaveRule").Into().Add("ActiveRule").Out();
        return b.Add("ResultCode", code).Add("Message", message).Text();
    }
    b.Add("ServerVersion", kServerVersion);
    // A BindingQuery refusal still carries the default time zone, a fresh TimeStamp and the empty
    // fields its success answer fills.
    if (r.command == "BindingQuery") b.Add("TimeZone", kDefaultTimeZone.Value());
    b.Add("ResultCode", code).Add("Message", message);
    if (r.command == "DataUpload") b.Add("URL");
    if (r.command == "LoginWeb") b.Add("Url");
    if (r.command == "BindingQuery") {
        b.Add("UserName").Add("LastUploadDate").Add("LastDayID").Add("LastHourID");
        b.Add("TimeStamp", Now14()).Add("UpdateUrl");
    }
    return b.Text();
}

// command is set before parsing, so even a parse failure gets the ServerURL-shaped answer. This
// path skips Dispatch and the key-serial check, and answers with m_options.dataUrl.
std::string CommandHandler::HandleLookup(const std::string& in0, const std::string& peer) {
    Request r;
    r.peer = peer;
    r.command = "ServerURL";
    RequestError error;
    if (!r.doc.Parse(in0, &error)) return Error(r, error.code, error.text);
    r.sequenceId = r.doc.Text("SequenceID").value_or("");
    std::string command = r.doc.Text("commond").value_or("");
    if (command != "ServerURL") {
        return Error(r, kUnknownCommand,
                     "the lookup answers ServerURL only, not \"" + command + "\"");
    }
    r.serial = r.doc.Text("DeviceSerial").value_or("");
    std::string model = r.doc.Text("DeviceType").value_or("");
    if (!IsServedModel(model)) {
        podrix::LogMajor("ServerURL from %s: model [%s] is not served", peer.c_str(),
                         model.c_str());
        return Error(r, kUnsupportedModel, kMsgUnsupported);
    }
    podrix::LogInfo("ServerURL from %s serial [%s] model [%s]", peer.c_str(), r.serial.c_str(),
                    model.c_str());
    return ResponseBuilder()
        .Add("SequenceID", r.sequenceId)
        .Add("Url", m_options.dataUrl)
        .Add("ResultCode", kOk)
        .Add("Message")
        .Text();
}

// command stays empty until the wrapper is opened, so wrapper failures get the generic answer
// shape. The client version comes from the document if it has one, otherwise from the wrapper.
std::string CommandHandler::HandleData(const std::string& in0, const std::string& peer) {
    Request r;
    r.peer = peer;
    RequestError error;
    auto wrapper = ReadWrapperText(in0, &error);
    if (!wrapper) return Error(r, error.code, error.text);
    r.wrapper = *wrapper;
    auto doc = OpenWrapper(r.wrapper, &error);
    if (!doc) return Error(r, error.code, error.text + " (key serial " + r.wrapper.keySerial + ")");
    r.doc = std::move(*doc);
    r.command = r.doc.Text("commond").value_or("");
    r.sequenceId = r.doc.Text("SequenceID").value_or("");
    r.clientVersion = r.doc.Text("ClientVersion").value_or(r.wrapper.clientVersion);
    return Dispatch(r);
}

std::string CommandHandler::Dispatch(Request& r) {
    using Handler = std::string (CommandHandler::*)(Request&);
    // Built once. Names are unique, so the scan finds at most one match.
    static const std::pair<const char*, Handler> kTable[] = {
        {"DataUpload", &CommandHandler::DataUpload},
        {"BindingQuery", &CommandHandler::BindingQuery},
        {"Synchronized", &CommandHandler::Synchronized},
        {"Verification", &CommandHandler::Verification},
        {"Registration", &CommandHandler::Registration},
        {"Binding", &CommandHandler::Binding},
        {"LoginWeb", &CommandHandler::LoginWeb},
        {"LogCommit", &CommandHandler::LogCommit},
        {"GetCompetitionRule", &CommandHandler::GetCompetitionRule},
        {"SetTimezone", &CommandHandler::SetTimezone},
        {"AddtionRule", &CommandHandler::AddtionRule},
    };
    Handler handler = nullptr;
    for (const auto& entry : kTable) {
        if (r.command == entry.first) handler = entry.second;
    }
    if (!handler) {
        std::string command = r.command;
        // Clearing command makes Error use the generic shape and log "request".
        r.command.clear();
        return Error(r, kUnknownCommand, "unknown command \"" + command + "\"");
    }

    // The key serial must be the one of the device the request is about. The bind check names
    // the device in DeviceSerialNew; the reader program keys it with the older serial form it
    // sends as DeviceSerial.
    std::vector<std::string> keyedBy;
    if (r.command == "BindingQuery") {
        auto fresh = r.doc.Text("DeviceSerialNew");
        if (!fresh || fresh->empty()) return Error(r, kBadElement, "DeviceSerialNew is missing");
        // For BindingQuery the request's serial is DeviceSerialNew. An empty or "NULL" old serial
        // is ignored, and the key may match either serial.
        r.serial = *fresh;
        keyedBy.push_back(*fresh);
        auto old = r.doc.Text("DeviceSerial");
        if (old && !old->empty() && *old != "NULL") keyedBy.push_back(*old);
    } else {
        auto serial = r.doc.Text("DeviceSerial");
        if (!serial || serial->empty()) return Error(r, kBadElement, "DeviceSerial is missing");
        r.serial = *serial;
        keyedBy.push_back(*serial);
    }
    bool keyMatches = false;
    for (const std::string& serial : keyedBy) {
        // A serial too long for MakeKeySerial refuses the whole request at once, even if another
        // serial has already matched.
        auto key = MakeKeySerial(Utf8ToWide(serial));
        if (!key) return Error(r, kBadElement, "device serial \"" + serial + "\" is too long");
        if (*key == r.wrapper.keySerial) keyMatches = true;
    }
    if (!keyMatches) {
        return Error(
            r, kKeyMismatch,
            "key serial " + r.wrapper.keySerial + " does not belong to device " + r.serial);
    }
    return (this->*handler)(r);
}

// Checks whether the device is lost before anything else, so a lost device is refused even when
// bound. Both the open binding and its user must exist. On false, *answer holds the refusal and
// *binding and *user are left as they were.
bool CommandHandler::OwnerOf(Request& r, BindingRow* binding, UserRow* user, std::string* answer) {
    auto device = m_store.FindDevice(r.serial);
    if (device && device->lost) {
        *answer = Error(r, kDeviceLost, kMsgLost);
        return false;
    }
    auto open = m_store.OpenBindingOfDevice(r.serial);
    auto owner = open ? m_store.FindUserById(open->userId) : std::nullopt;
    if (!open || !owner) {
        *answer = Error(r, kDeviceUnbound, kMsgNewDevice);
        return false;
    }
    *binding = *open;
    *user = *owner;
    return true;
}

// Stores the token's hash with the page and an expiry of now plus kTokenTtl. When the store
// refuses, it returns an empty URL: DataUpload still sends it, and LoginWeb answers busy.
std::string CommandHandler::NewLoginUrl(std::int64_t userId, int page) {
    std::string token = NewToken();
    if (!m_store.AddToken(Sha256Hex(token), userId, page, NowSeconds() + kTokenTtl.IntValue())) {
        return std::string();
    }
    return m_options.webBase + "/web/login?token=" + token + "&page=" + std::to_string(page);
}

std::optional<std::string> CommandHandler::RedeemLoginToken(const std::string& token) {
    // Only 32-character tokens are looked up. A token the store will not accept at the current
    // time, or whose user no longer exists, gives nullopt.
    if (token.size() != 32) return std::nullopt;
    auto userId = m_store.UseToken(Sha256Hex(token), NowSeconds());
    if (!userId) return std::nullopt;
    auto user = m_store.FindUserById(*userId);
    if (!user) return std::nullopt;
    return user->name;
}

// The checks run in order: numeric model, store busy, owner, effective date, parsing the upload,
// then storing it. Today8 gives eight digits, so comparing dates as strings orders them by date.
std::string CommandHandler::DataUpload(Request& r) {
    auto type = ParseInt(r.doc.Text("DeviceType").value_or(""));
    if (!type || !IsKnownModel(*type)) return Error(r, kUnsupportedModel, kMsgUnsupported);
    if (m_store.Busy()) return Error(r, kBusy, kMsgBusy);
    BindingRow binding;
    UserRow user;
    std::string answer;
    if (!OwnerOf(r, &binding, &user, &answer)) return answer;
    if (binding.effective > Today8()) return Error(r, kBoundFromTomorrow, kMsgFromTomorrow);
    std::vector<DayRecord> days;
    std::vector<HourRecord> hours;
    RequestError error;
    if (!r.doc.ReadUpload(&days, &hours, &error)) return Error(r, error.code, error.text);
    // The device is touched only after the upload has parsed. It is recorded under its model name.
    m_store.TouchDevice(r.serial, ModelName(*type), Now14());
    if (!m_store.StoreUpload(r.serial, user.id, binding.dataFrom, days, hours)) {
        return Error(r, kBusy, kMsgBusy);
    }
    podrix::LogInfo("DataUpload from %s serial [%s] user [%s]: %zu days, %zu hours", r.peer.c_str(),
                    r.serial.c_str(), user.name.c_str(), days.size(), hours.size());
    return ResponseBuilder()
        .Add("SequenceID", r.sequenceId)
        .Add("ServerVersion", kServerVersion)
        .Add("ResultCode", kOk)
        .Add("Message")
        .Add("URL", NewLoginUrl(user.id, 0))
        .Text();
}

std::string CommandHandler::BindingQuery(Request& r) {
    std::string model = r.doc.Text("DeviceType").value_or("");
    if (!IsServedModel(model)) return Error(r, kUnsupportedModel, kMsgUnsupported);
    // The device is touched before the owner check, so an unbound or lost device is still
    // recorded.
    m_store.TouchDevice(r.serial, model, Now14());
    BindingRow binding;
    UserRow user;
    std::string answer;
    if (!OwnerOf(r, &binding, &user, &answer)) return answer;

    HeldSummary held = m_store.Held(r.serial, user.id);
    // Records from before the binding's first day are not this owner's: the client need not
    // send them.
    std::string newest = std::max(held.newest, binding.dataFrom + "00");
    // Falls back from the user's zone to the default setting, and then to "Asia,8".
    std::string zone =
        BindCheckTimeZone(user.timeZone)
            .value_or(BindCheckTimeZone(kDefaultTimeZone.Value()).value_or("Asia,8"));
    std::string updateUrl;
    // An empty client version parses as {0}, so it counts as older than any latest version that
    // has a nonzero number.
    if (!kUpdateUrl.Value().empty() && VersionOlder(r.clientVersion, kLatestClient.Value())) {
        updateUrl = kUpdateUrl.Value();
    }
    // Compares effective with the date part of created. A later effective date becomes effective
    // plus six zeros; otherwise created is used. Either way the result has 14 characters.
    std::string initDate = binding.effective > binding.created.substr(0, 8)
                               ? binding.effective + "000000"
                               : binding.created;
    podrix::LogInfo("BindingQuery from %s serial [%s]: user [%s], newest [%s], day %d, hour %d",
                    r.peer.c_str(), r.serial.c_str(), user.name.c_str(), newest.c_str(),
                    held.lastDayPacket, held.lastHourPacket);
    return ResponseBuilder()
        .Add("SequenceID", r.sequenceId)
        .Add("ServerVersion", kServerVersion)
        .Add("TimeZone", zone)
        .Add("ResultCode", kOk)
        .Add("Message")
        .Add("UserName", user.name)
        .Add("LastUploadDate", Padded14(newest))
        .Add("LastDayID", held.lastDayPacket)
        .Add("LastHourID", held.lastHourPacket)
        .Add("TimeStamp", Now14())
        .Add("UpdateUrl", updateUrl)
        .Add("BindInfo")
        .Into()
        .Add("GoalStepNum", user.goal)
        .Add("Weight", user.weight)
        .Add("StepWidth", user.stride)
        .Add("InitDate", initDate)
        .Out()
        .Text();
}

std::string CommandHandler::Synchronized(Request& r) {
    // The settings refusal is checked first. The three values must be non-negative whole numbers,
    // and they are checked before the owner is looked up.
    if (m_store.TakeSettingsRefusal()) return Error(r, kBusy, kMsgBusy);
    int values[3];
    const char* names[3] = {"GoalStepNum", "Weight", "StepWidth"};
    for (int i = 0; i < 3; ++i) {
        auto v = ParseInt(r.doc.Text(names[i]).value_or(""));
        if (!v || *v < 0)
            return Error(r, kBadElement,
                         std::string(names[i]) + " is missing or not a whole number");
        values[i] = *v;
    }
    BindingRow binding;
    UserRow user;
    std::string answer;
    if (!OwnerOf(r, &binding, &user, &answer)) return answer;
    if (!m_store.SetUserSettings(user.id, values[0], values[1], values[2])) {
        return Error(r, kBusy, kMsgBusy);
    }
    podrix::LogInfo("Synchronized serial [%s] user [%s]: goal %d, weight %d, stride %d",
                    r.serial.c_str(), user.name.c_str(), values[0], values[1], values[2]);
    return BasicAnswer(r, kOk, "");
}

// The order of checks decides which message wins. With an empty Mobile, only the name is checked
// and no code is issued.
std::string CommandHandler::Verification(Request& r) {
    auto name = r.doc.Text("UserName");
    auto mobile = r.doc.Text("Mobile");
    if (!name || !mobile)
        return Error(r, kBadElement, name ? "Mobile is missing" : "UserName is missing");
    auto basic = [&](int code, const std::string& message) {
        if (code != kOk)
            podrix::LogInfo("Verification serial [%s]: %d %s", r.serial.c_str(), code,
                            message.c_str());
        return BasicAnswer(r, code, message);
    };
    if (m_store.AccountsBusy()) return Error(r, kBusy, kMsgBusy);
    // The client checks the name alone (empty mobile) whenever the name field loses focus.
    if (!NameCharactersAllowed(*name)) return basic(kBadName, kMsgBadNameCheck);
    if (!NameLengthAllowed(*name)) return basic(kBadName, kMsgNameLength);
    if (m_store.FindUserByName(*name)) return basic(kNameTaken, kMsgNameTakenCheck);
    if (mobile->empty()) return basic(kOk, "");

    if (mobile->size() != 11 || !IsDigits(*mobile)) return basic(kBadMobile, kMsgBadMobile);
    if (m_store.FindUserByMobile(*mobile)) return basic(kMobileTaken, kMsgMobileTaken);
    // Holds the mobile, a new code, an expiry of now plus kCodeTtl, and the time it was issued.
    CodeRow code{*mobile, NewVerificationCode(), NowSeconds() + kCodeTtl.IntValue(), NowSeconds()};
    if (!m_store.PutCode(code)) return Error(r, kBusy, kMsgBusy);
    // No SMS gateway here: the log (and the last-code admin command) stand in for the phone.
    podrix::LogInfo("Verification code for mobile %s is %s (valid %lld s)", code.mobile.c_str(),
                    code.code.c_str(), kCodeTtl.IntValue());
    return basic(kOk, "");
}

std::string CommandHandler::Registration(Request& r) {
    auto name = r.doc.Text("UserName");
    auto mobile = r.doc.Text("Mobile");
    auto authCode = r.doc.Text("AuthCode");
    if (!name || !mobile || !authCode) {
        return Error(r, kBadElement,
                     !name     ? "UserName is missing"
                     : !mobile ? "Mobile is missing"
                               : "AuthCode is missing");
    }
    auto basic = [&](int code, const std::string& message) {
        podrix::LogInfo("Registration serial [%s] name [%s]: %d", r.serial.c_str(), name->c_str(),
                        code);
        return BasicAnswer(r, code, message);
    };
    // Name, mobile, uniqueness and lost-device checks all come before the code is checked.
    if (m_store.AccountsBusy()) return Error(r, kBusy, kMsgBusy);
    if (!NameCharactersAllowed(*name)) return basic(kBadName, kMsgBadNameCheck);
    if (!NameLengthAllowed(*name)) return basic(kBadName, kMsgNameLength);
    if (mobile->size() != 11 || !IsDigits(*mobile)) return basic(kBadMobile, kMsgBadMobile);
    if (m_store.FindUserByName(*name)) return basic(kNameTaken, kMsgNameTaken);
    if (m_store.FindUserByMobile(*mobile)) return basic(kMobileTaken, kMsgMobileTaken);
    auto device = m_store.FindDevice(r.serial);
    if (device && device->lost) return Error(r, kDeviceLost, kMsgLost);

    const std::string fallback = kFallbackCode.Value();
    // When kFallbackCode is set and matches, the stored code is skipped. An empty setting never
    // matches.
    if (!fallback.empty() && *authCode == fallback) {
        podrix::LogInfo("Registration name [%s]: the fallback verification code was used",
                        name->c_str());
    } else {
        auto code = m_store.FindCode(*mobile);
        // An empty AuthCode is always wrong. A code counts as expired from the second it reaches
        // expires.
        if (!code || authCode->empty() || code->code != *authCode)
            return basic(kWrongCode, kMsgWrongCode);
        if (NowSeconds() >= code->expires) return basic(kExpiredCode, kMsgExpiredCode);
    }
    // The client makes the last six digits of the mobile number the password.
    auto userId = m_store.AddUser(*name, *mobile, HashPassword(mobile->substr(5)), Now14());
    // AddUser failing counts as "name taken".
    if (!userId) return basic(kNameTaken, kMsgNameTaken);  // lost a race for the same name
    // The code is deleted only after the user exists, so a failed registration can still use it.
    m_store.DeleteCode(*mobile);

    // A device that still holds another account's data starts counting for the new user
    // tomorrow, as a rebinding with "from tomorrow" does.
    auto open = m_store.OpenBindingOfDevice(r.serial);
    // The new user cannot own an open binding yet. So an open binding, or another user's records
    // on the device, makes both dates tomorrow. Otherwise the binding takes effect today and
    // dataFrom is "19000101".
    bool other = open || m_store.HasRecordsOfOtherUsers(r.serial, *userId);
    const std::string now = Now14();
    bool bound = other ? m_store.Bind(r.serial, *userId, Tomorrow8(), Tomorrow8(), now, false)
                       : m_store.Bind(r.serial, *userId, Today8(), "19000101", now, false);
    if (!bound) return Error(r, kBusy, kMsgBusy);
    podrix::LogInfo("Registration: user [%s] created, device [%s] bound%s", name->c_str(),
                    r.serial.c_str(), other ? " from tomorrow" : "");
    return basic(kOk, kMsgRegistered);
}

// A missing or empty Flag counts as 0. Only flag 0 asks about the old pedometer. Flag 1 binds at
// once with the last Bind argument true, and flag 2 binds from tomorrow. Flag 3 skips the
// old-pedometer question but otherwise gets the other-account answer, like flag 0.
std::string CommandHandler::Binding(Request& r) {
    auto name = r.doc.Text("UserName");
    auto password = r.doc.Text("Password");
    if (!name || !password)
        return Error(r, kBadElement, name ? "Password is missing" : "UserName is missing");
    std::string flagText = r.doc.Text("Flag").value_or("0");
    auto flag = flagText.empty() ? std::optional<int>(0) : ParseInt(flagText);
    if (!flag || *flag < 0 || *flag > 3)
        return Error(r, kBadElement, "Flag \"" + flagText + "\" is not 0 to 3");

    std::string rule;
    // rule is captured by reference. Answers before the password check carry an empty addtionrule;
    // later ones carry the user's rule.
    auto answer = [&](int code, const std::string& message) {
        podrix::LogInfo("Binding serial [%s] name [%s] flag %d: %d", r.serial.c_str(),
                        name->c_str(), *flag, code);
        return ResponseBuilder()
            .Add("SequenceID", r.sequenceId)
            .Add("addtionrule", rule)
            .Add("ServerVersion", kServerVersion)
            .Add("ResultCode", code)
            .Add("Message", message)
            .Text();
    };
    if (m_store.AccountsBusy()) return Error(r, kBusy, kMsgBusy);
    auto user = m_store.FindUserByName(*name);
    if (!user) return answer(kUnknownUser, kMsgBadLogin);
    if (!VerifyPassword(*password, user->passwordHash)) return answer(kWrongPassword, kMsgBadLogin);
    rule = user->rule;
    auto device = m_store.FindDevice(r.serial);
    if (device && device->lost) return answer(kDeviceLost, kMsgLost);

    const std::string today = Today8();
    auto deviceBinding = m_store.OpenBindingOfDevice(r.serial);
    // Rebinding the same device to the same user changes nothing. The answer depends only on
    // whether the binding has taken effect.
    if (deviceBinding && deviceBinding->userId == user->id) {
        return deviceBinding->effective > today
                   ? answer(kAlreadyBoundFromTomorrow, kMsgFromTomorrow)
                   : answer(kOk, kMsgBound);
    }
    auto userBinding = m_store.OpenBindingOfUser(user->id);
    if (userBinding) {
        // A switch that has not taken effect yet is not switched again.
        if (userBinding->effective > today) return answer(kUserHasDevice, kMsgUserHasDevice);
        if (*flag == 0) {
            // The old pedometer may hold days the service has not seen: ask first.
            HeldSummary held = m_store.Held(userBinding->serial, user->id);
            // An empty newest gives "", which is before today, so the question is asked.
            if (held.newest.substr(0, 8) < today)
                return answer(kOldDeviceNotUploaded, kMsgOldDevice);
        }
    }
    // Covers a device that is open to someone else, or that holds other users' records.
    bool other = (deviceBinding && deviceBinding->userId != user->id) ||
                 m_store.HasRecordsOfOtherUsers(r.serial, user->id);
    const std::string now = Now14();
    if (other && *flag == 1) {
        if (!m_store.Bind(r.serial, user->id, today, "19000101", now, true))
            return Error(r, kBusy, kMsgBusy);
        return answer(kOk, kMsgBound);
    }
    if (other && *flag == 2) {
        std::string tomorrow = Tomorrow8();
        if (!m_store.Bind(r.serial, user->id, tomorrow, tomorrow, now, false))
            return Error(r, kBusy, kMsgBusy);
        return answer(kBoundFromTomorrow, kMsgFromTomorrow);
    }
    if (other) return answer(kOtherAccountData, kMsgOtherAccount);
    if (!m_store.Bind(r.serial, user->id, today, "19000101", now, false))
        return Error(r, kBusy, kMsgBusy);
    return answer(kOk, kMsgBound);
}

// PageView defaults to "0"; negative or unparsable values are refused.
std::string CommandHandler::LoginWeb(Request& r) {
    std::string pageText = r.doc.Text("PageView").value_or("0");
    auto page = ParseInt(pageText);
    if (!page || *page < 0)
        return Error(r, kBadElement, "PageView \"" + pageText + "\" is not a page number");
    BindingRow binding;
    UserRow user;
    std::string answer;
    if (!OwnerOf(r, &binding, &user, &answer)) return answer;
    std::string url = NewLoginUrl(user.id, *page);
    if (url.empty()) return Error(r, kBusy, kMsgBusy);
    podrix::LogInfo("LoginWeb serial [%s] user [%s] page %d", r.serial.c_str(), user.name.c_str(),
                    *page);
    return ResponseBuilder()
        .Add("SequenceID", r.sequenceId)
        .Add("ServerVersion", kServerVersion)
        .Add("ResultCode", kOk)
        .Add("Message")
        .Add("Url", url)
        .Text();
}

// No owner is needed; only a lost device is refused.
std::string CommandHandler::LogCommit(Request& r) {
    auto data = r.doc.Text("LogData");
    if (!data) return Error(r, kBadElement, "LogData is missing");
    auto device = m_store.FindDevice(r.serial);
    if (device && device->lost) return Error(r, kDeviceLost, kMsgLost);
    // The limit is at least 1024 bytes, whatever kLogMaxBytes says. Longer data is logged as
    // "(cut)".
    std::size_t maxBytes =
        static_cast<std::size_t>(std::max<long long>(1024, kLogMaxBytes.IntValue()));
    if (!m_store.AddLog(r.serial, Now14(), r.doc.Text("SystemDesc").value_or(""),
                        r.doc.Text("BrowserDesc").value_or(""), *data, maxBytes,
                        static_cast<int>(kLogsKept.IntValue()))) {
        return Error(r, kBusy, kMsgBusy);
    }
    podrix::LogInfo("LogCommit serial [%s]: %zu bytes%s", r.serial.c_str(), data->size(),
                    data->size() > maxBytes ? " (cut)" : "");
    return BasicAnswer(r, kOk, "");
}

// Needs no owner. saved stays empty when the device is unbound. Every rule the store holds is
// listed as an Active element after SaveRule.
std::string CommandHandler::GetCompetitionRule(Request& r) {
    std::string saved;
    auto device = m_store.FindDevice(r.serial);
    if (device && device->lost) return Error(r, kDeviceLost, kMsgLost);
    if (auto binding = m_store.OpenBindingOfDevice(r.serial)) {
        if (auto user = m_store.FindUserById(binding->userId)) saved = user->rule;
    }
    ResponseBuilder b;
    b.Add("SequenceID", r.sequenceId).Add("SaveRule").Into().Add("ActiveRule", saved).Out();
    for (const auto& [name, rule] : m_store.Rules()) {
        b.Add("Active").Into().Add("ActiveName", name).Add("ActiveRule", rule).Out();
    }
    return b.Add("ResultCode", kOk).Add("Message").Text();
}

std::string CommandHandler::SetTimezone(Request& r) {
    if (m_store.TakeSettingsRefusal()) return Error(r, kBusy, kMsgBusy);
    std::string zone = r.doc.Text("Timezone").value_or("");
    // The zone is stored as sent, for example "Asia,+08". BindingQuery converts it when it reads
    // it.
    if (!BindCheckTimeZone(zone)) {
        return Error(r, kBadElement,
                     "Timezone \"" + zone + "\" is not \"<continent key>,<sign><hours>\"");
    }
    BindingRow binding;
    UserRow user;
    std::string answer;
    if (!OwnerOf(r, &binding, &user, &answer)) return answer;
    if (!m_store.SetUserTimeZone(user.id, zone)) return Error(r, kBusy, kMsgBusy);
    podrix::LogInfo("SetTimezone serial [%s] user [%s]: %s", r.serial.c_str(), user.name.c_str(),
                    zone.c_str());
    // This answer carries no SequenceID or ServerVersion, and its code is the text "0000".
    return ResponseBuilder().Add("ResultCode", "0000").Add("Message").Text();
}

std::string CommandHandler::AddtionRule(Request& r) {
    if (m_store.TakeSettingsRefusal()) return Error(r, kBusy, kMsgBusy);
    std::string rule = r.doc.Text("Rule").value_or("");
    // The rule text must pass IsRuleText before the owner lookup.
    if (!IsRuleText(rule)) return Error(r, kBadElement, "Rule \"" + rule + "\" is not a rule text");
    BindingRow binding;
    UserRow user;
    std::string answer;
    if (!OwnerOf(r, &binding, &user, &answer)) return answer;
    if (!m_store.SetUserRule(user.id, rule)) return Error(r, kBusy, kMsgBusy);
    podrix::LogInfo("AddtionRule serial [%s] user [%s]: %s", r.serial.c_str(), user.name.c_str(),
                    rule.c_str());
    // Answers with the commond element and the text code "0000", with no SequenceID.
    return ResponseBuilder()
        .Add("commond", "AddtionRule")
        .Add("ResultCode", "0000")
        .Add("Message")
        .Text();
}

}  // namespace podrix::service
