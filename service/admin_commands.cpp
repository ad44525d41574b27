/*
 * Implements the admin command line. A table pairs each command name with a handler. Each handler
 * checks its argument count, calls the store, and writes a one-line result to out or a reason to
 * err. RunAdminCommand finds the first argument in that table and passes the whole vector, so each
 * handler sees its own name at index 0 and its operands from index 1. Handlers return 0 on
 * success, 1 when the store refuses or finds nothing, and 2 for bad arguments, which makes the
 * dispatcher append the usage text. Successful changes to users, devices and modes are also
 * logged.
 */
#include "service/admin_commands.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "foundation/logging.h"
#include "service/service_crypto.h"
#include "service/service_time.h"

namespace podrix::service {

namespace {

using Json = nlohmann::ordered_json;

// Only the exact lowercase words count. Anything else, such as "ON" or "1", returns false and
// leaves *value untouched, and the callers turn that into a usage error.
bool OnOff(const std::string& text, bool* value) {
    if (text == "on")
        *value = true;
    else if (text == "off")
        *value = false;
    else
        return false;
    return true;
}

int AddUser(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
            std::ostream& err) {
    // Three or four entries: the command, NAME, MOBILE and an optional PASSWORD. Without a
    // password, a mobile of 13812345678 yields 345678, and a mobile shorter than six characters is
    // used whole.
    if (a.size() < 3 || a.size() > 4) return 2;
    const std::string& name = a[1];
    const std::string& mobile = a[2];
    // The client's own rule: a new account's password is the mobile number's last six digits.
    std::string password =
        a.size() == 4 ? a[3] : (mobile.size() >= 6 ? mobile.substr(mobile.size() - 6) : mobile);
    // Name and mobile are checked separately before the insert, so each kind of clash gets its own
    // message. The password reaches the store only as its hash.
    if (store.FindUserByName(name)) {
        err << "user name " << name << " is taken\n";
        return 1;
    }
    if (store.FindUserByMobile(mobile)) {
        err << "mobile number " << mobile << " is taken\n";
        return 1;
    }
    auto id = store.AddUser(name, mobile, HashPassword(password), Now14());
    // The store answers with an optional id, and *id below is read only after this check.
    if (!id) {
        err << "could not add user " << name << "\n";
        return 1;
    }
    podrix::LogInfo("admin: user [%s] added", name.c_str());
    out << "user " << name << " added (id " << *id << ")\n";
    return 0;
}

int BindDevice(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
               std::ostream& err) {
    // A fourth entry is accepted only if it is exactly --from-tomorrow; anything else there is a
    // usage error rather than being ignored.
    if (a.size() < 3 || a.size() > 4 || (a.size() == 4 && a[3] != "--from-tomorrow")) return 2;
    auto user = store.FindUserByName(a[2]);
    if (!user) {
        err << "no user " << a[2] << "\n";
        return 1;
    }
    bool tomorrow = a.size() == 4;
    // With --from-tomorrow the effective date is tomorrow's, and the same date is also passed as
    // the store's next date argument. Without it the date is today's and a fixed constant date
    // goes in that place. Both dates are eight-digit strings from Today8 or Tomorrow8.
    std::string effective = tomorrow ? Tomorrow8() : Today8();
    if (!store.Bind(a[1], user->id, effective, tomorrow ? effective : "19000101", Now14(), false)) {
        err << "could not bind " << a[1] << "\n";
        return 1;
    }
    podrix::LogInfo("admin: device [%s] bound to [%s] from %s", a[1].c_str(), a[2].c_str(),
                    effective.c_str());
    out << "device " << a[1] << " bound to " << a[2] << " from " << effective << "\n";
    return 0;
}

int Lost(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
         std::ostream& err) {
    bool lost = false;
    // The count is checked before OnOff reads a[2], so a missing on/off word never indexes past
    // the vector.
    if (a.size() != 3 || !OnOff(a[2], &lost)) return 2;
    if (!store.SetDeviceLost(a[1], lost, Now14())) {
        err << "could not change device " << a[1] << "\n";
        return 1;
    }
    podrix::LogInfo("admin: device [%s] lost %s", a[1].c_str(), lost ? "on" : "off");
    out << "device " << a[1] << (lost ? " marked lost\n" : " no longer lost\n");
    return 0;
}

int BusyAccounts(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
                 std::ostream& err) {
    bool busy = false;
    // The mode lives in the store, not in this process. The usage text says it affects the
    // Verification, Registration and Binding answers.
    if (a.size() != 2 || !OnOff(a[1], &busy)) return 2;
    if (!store.SetAccountsBusy(busy)) {
        err << "could not switch the accounts' busy mode\n";
        return 1;
    }
    podrix::LogInfo("admin: accounts busy mode %s", busy ? "on" : "off");
    out << "accounts busy mode " << (busy ? "on" : "off") << "\n";
    return 0;
}

int Busy(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
         std::ostream& err) {
    bool busy = false;
    // Like busy-accounts, but per the usage text this switch governs the answers to uploads.
    if (a.size() != 2 || !OnOff(a[1], &busy)) return 2;
    if (!store.SetBusy(busy)) {
        err << "could not switch busy mode\n";
        return 1;
    }
    podrix::LogInfo("admin: busy mode %s", busy ? "on" : "off");
    out << "busy mode " << (busy ? "on" : "off") << "\n";
    return 0;
}

int LastCode(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
             std::ostream& err) {
    // With no operand the store's most recent code is shown; with one, the code for that mobile.
    if (a.size() > 2) return 2;
    auto code = a.size() == 2 ? store.FindCode(a[1]) : store.LastCode();
    if (!code) {
        err << "no verification code" << (a.size() == 2 ? " for " + a[1] : std::string()) << "\n";
        return 1;
    }
    // expires is compared with NowSeconds, so both must count seconds on the same clock. A code
    // whose expiry equals the current second is not yet shown as expired.
    out << code->code << " " << code->mobile << (code->expires < NowSeconds() ? " expired" : "")
        << "\n";
    return 0;
}

// err goes unused because every lookup here may come back empty and the JSON is still printed. An
// unknown serial yields known false, an empty model, lost false and empty arrays.
int Dump(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out, std::ostream&) {
    if (a.size() != 2) return 2;
    const std::string& serial = a[1];
    Json j;
    j["serial"] = serial;
    auto device = store.FindDevice(serial);
    j["known"] = device.has_value();
    j["model"] = device ? device->model : "";
    j["lost"] = device && device->lost;
    auto binding = store.OpenBindingOfDevice(serial);
    // With no open binding, owner is JSON null. With a binding whose user id is not found, owner
    // is an empty string and settings are left out.
    if (binding) {
        auto user = store.FindUserById(binding->userId);
        j["owner"] = user ? user->name : "";
        j["effective"] = binding->effective;
        if (user) {
            // What the settings forms told about the owner.
            j["settings"] = {{"goal", user->goal},
                             {"weight", user->weight},
                             {"stride", user->stride},
                             {"rule", user->rule},
                             {"timeZone", user->timeZone}};
        }
    } else {
        j["owner"] = nullptr;
    }
    Json days = Json::array();
    for (const DayRecord& d : store.Days(serial)) {
        days.push_back({{"date", d.date},
                        {"daypacket", d.daypacket},
                        {"weight", d.weight},
                        {"stride", d.stride},
                        {"goal", d.goal},
                        {"steps", d.steps},
                        {"distance", d.distance},
                        {"walkTime", d.walkTime},
                        {"calories", d.calories},
                        {"fat", d.fat},
                        {"exercise", d.exercise}});
    }
    Json hours = Json::array();
    for (const HourRecord& h : store.Hours(serial)) {
        hours.push_back({{"hourKey", h.hourKey},
                         {"hourpacket", h.hourpacket},
                         {"values", {h.values[0], h.values[1], h.values[2], h.values[3]}}});
    }
    // The counts are taken before the arrays are moved into j, since a moved-from value no longer
    // holds their elements.
    j["dayCount"] = days.size();
    j["hourCount"] = hours.size();
    j["days"] = std::move(days);
    j["hours"] = std::move(hours);
    // Indents one space per level and writes non-ASCII text as raw UTF-8. Invalid UTF-8 sequences
    // are replaced rather than making dump throw.
    out << j.dump(1, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
}

int SetRule(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
            std::ostream& err) {
    if (a.size() != 3) return 2;
    if (!store.SetRule(a[1], a[2])) {
        err << "could not set rule " << a[1] << "\n";
        return 1;
    }
    out << "rule " << a[1] << " set\n";
    return 0;
}

int RemoveRule(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
               std::ostream& err) {
    if (a.size() != 2) return 2;
    if (!store.RemoveRule(a[1])) {
        err << "no rule " << a[1] << "\n";
        return 1;
    }
    out << "rule " << a[1] << " removed\n";
    return 0;
}

int RefuseSettings(ServiceStore& store, const std::vector<std::string>& a, std::ostream& out,
                   std::ostream& err) {
    if (a.size() != 2) return 2;
    char* end = nullptr;
    const long count = std::strtol(a[1].c_str(), &end, 10);
    // The end pointer rejects an empty operand and trailing text, so "12" sets twelve refusals,
    // while "12abc" stops at 'a' and is a usage error. Negative counts and counts above one
    // million are refused too, and that upper bound keeps the cast to int exact.
    if (end == a[1].c_str() || *end != '\0' || count < 0 || count > 1000000) return 2;
    if (!store.SetSettingsRefusals(static_cast<int>(count))) {
        err << "could not set the settings refusals\n";
        return 1;
    }
    podrix::LogInfo("admin: the next %ld settings commands refused", count);
    out << "the next " << count << " settings commands are refused\n";
    return 0;
}

using Command = int (*)(ServiceStore&, const std::vector<std::string>&, std::ostream&,
                        std::ostream&);
// Both IsAdminCommand and RunAdminCommand scan this list in order, so a name added here becomes
// recognised on the command line and dispatchable at once.
const std::pair<const char*, Command> kCommands[] = {
    {"add-user", AddUser},
    {"bind", BindDevice},
    {"lost", Lost},
    {"busy", Busy},
    {"busy-accounts", BusyAccounts},
    {"last-code", LastCode},
    {"dump", Dump},
    {"set-rule", SetRule},
    {"remove-rule", RemoveRule},
    {"refuse-settings", RefuseSettings},
};

}  // namespace

bool IsAdminCommand(const std::string& name) {
    for (const auto& c : kCommands) {
        if (name == c.first) return true;
    }
    return false;
}

const char* AdminUsage() {
    return "  add-user NAME MOBILE [PASSWORD]   add an account (password: last six digits of "
           "MOBILE)\n"
           "  bind SERIAL NAME [--from-tomorrow] bind a device to an account\n"
           "  lost SERIAL on|off                mark a device lost or found\n"
           "  busy on|off                       answer uploads with 9999 (busy) or not\n"
           "  busy-accounts on|off              answer Verification, Registration and Binding\n"
           "                                    with 9999 (busy) or not\n"
           "  last-code [MOBILE]                show the last verification code issued\n"
           "  dump SERIAL                       a device's stored day and hour records as JSON\n"
           "  set-rule NAME RULE                add or change a competition rule\n"
           "  remove-rule NAME                  remove a competition rule\n"
           "  refuse-settings N                 answer the next N Synchronized, AddtionRule and\n"
           "                                    SetTimezone commands with 9999\n";
}

int RunAdminCommand(ServiceStore& store, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err) {
    for (const auto& c : kCommands) {
        // An empty args vector never matches and falls through to the unknown-command answer. A
        // handler's own 2 also gets the usage text, while 1 leaves only the handler's message.
        if (!args.empty() && args[0] == c.first) {
            int rc = c.second(store, args, out, err);
            if (rc == 2) err << "usage:\n" << AdminUsage();
            return rc;
        }
    }
    err << "unknown admin command\nusage:\n" << AdminUsage();
    return 2;
}

}  // namespace podrix::service
