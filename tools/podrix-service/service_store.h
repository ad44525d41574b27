// The service's SQLite database: users, devices, bindings, verification codes, uploaded day and
// hour records, competition rules, submitted logs, web login tokens and the busy switch.
//
// Thread safety: every method may be called from any thread; calls are serialised on one
// connection. The database runs in WAL mode, so admin commands of a second process can read and
// write it while the service runs. Failures are logged and reported as false / nullopt.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace podrix::service {

struct UserRow {
    std::int64_t id = 0;
    std::string name;
    std::string mobile;
    std::string passwordHash;
    std::string timeZone;  // as the client sent it, e.g. "Asia,+08"; empty when never set
    std::string rule;      // saved morning/evening rule text; empty when never set
    int weight = 0;
    int stride = 0;
    int goal = 0;
};

struct DeviceRow {
    std::string serial;
    std::string model;
    bool lost = false;
};

struct BindingRow {
    std::int64_t id = 0;
    std::string serial;
    std::int64_t userId = 0;
    std::string effective;  // YYYYMMDD: the first day the binding counts
    std::string dataFrom;   // YYYYMMDD: records dated before this belong to an earlier owner
    std::string created;    // 14 digits
};

struct DayRecord {
    std::string date;  // YYYYMMDD
    int daypacket = 0;
    int weight = 0;
    int stride = 0;
    int goal = 0;
    int steps = 0;
    int distance = 0;
    int walkTime = 0;
    double calories = 0;
    double fat = 0;
    double exercise = 0;
};

struct HourRecord {
    std::string hourKey;  // YYYYMMDDhh
    int hourpacket = 0;
    int values[4] = {0, 0, 0, 0};
};

// What the service holds of one device for one owner.
struct HeldSummary {
    std::string newest;  // YYYYMMDDhh of the newest day or hour record; empty when none
    int lastDayPacket = -1;
    int lastHourPacket = -1;
    std::int64_t days = 0;
    std::int64_t hours = 0;
};

struct CodeRow {
    std::string mobile;
    std::string code;
    std::int64_t expires = 0;  // seconds since 1970
    std::int64_t issued = 0;
};

struct LogRow {
    std::string received;
    std::string systemDesc;
    std::string data;
    bool truncated = false;
};

class ServiceStore {
public:
    // Opens or creates the database; nullptr with `error` set when that fails.
    static std::unique_ptr<ServiceStore> Open(const std::string& path, std::string* error);
    ~ServiceStore();
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    // Users.
    std::optional<UserRow> FindUserByName(const std::string& name);
    std::optional<UserRow> FindUserByMobile(const std::string& mobile);
    std::optional<UserRow> FindUserById(std::int64_t id);
    std::optional<std::int64_t> AddUser(const std::string& name, const std::string& mobile,
                                        const std::string& passwordHash, const std::string& now14);
    bool SetUserSettings(std::int64_t id, int goal, int weight, int stride);
    bool SetUserRule(std::int64_t id, const std::string& rule);
    bool SetUserTimeZone(std::int64_t id, const std::string& timeZone);

    // Devices.
    std::optional<DeviceRow> FindDevice(const std::string& serial);
    // Records the device (and its model when known) the first time it is seen.
    bool TouchDevice(const std::string& serial, const std::string& model, const std::string& now14);
    bool SetDeviceLost(const std::string& serial, bool lost, const std::string& now14);

    // Bindings. At most one binding per device and one per user is open at a time.
    std::optional<BindingRow> OpenBindingOfDevice(const std::string& serial);
    std::optional<BindingRow> OpenBindingOfUser(std::int64_t userId);
    // Ends the open bindings of the device and of the user and opens a new one, in one
    // transaction. With `dropOtherOwners` the device's records of other users are deleted.
    bool Bind(const std::string& serial, std::int64_t userId, const std::string& effective,
              const std::string& dataFrom, const std::string& now14, bool dropOtherOwners);
    bool HasRecordsOfOtherUsers(const std::string& serial, std::int64_t userId);

    // Records.
    HeldSummary Held(const std::string& serial, std::int64_t userId);
    // Stores the records dated on or after `dataFrom` for `userId` in one transaction; a record
    // already held (same device and date, or same device, hour key and hourpacket) is replaced.
    // Returns false and stores nothing when the transaction fails.
    bool StoreUpload(const std::string& serial, std::int64_t userId, const std::string& dataFrom,
                     const std::vector<DayRecord>& days, const std::vector<HourRecord>& hours);
    std::vector<DayRecord> Days(const std::string& serial);
    std::vector<HourRecord> Hours(const std::string& serial);

    // Verification codes, one per mobile number.
    bool PutCode(const CodeRow& code);
    std::optional<CodeRow> FindCode(const std::string& mobile);
    std::optional<CodeRow> LastCode();
    bool DeleteCode(const std::string& mobile);

    // One-time web login tokens, stored by their hash.
    bool AddToken(const std::string& tokenHash, std::int64_t userId, int page,
                  std::int64_t expires);
    // Marks the token used and returns its user when it exists, is unused and not expired.
    std::optional<std::int64_t> UseToken(const std::string& tokenHash, std::int64_t now);

    // Submitted logs: `data` is cut to its last `maxBytes` bytes; only the newest `keep` logs
    // of a device stay.
    bool AddLog(const std::string& serial, const std::string& now14, const std::string& systemDesc,
                const std::string& browserDesc, const std::string& data, std::size_t maxBytes,
                int keep);
    std::vector<LogRow> Logs(const std::string& serial);

    // Competition rules, in name order.
    std::vector<std::pair<std::string, std::string>> Rules();
    bool SetRule(const std::string& name, const std::string& rule);
    bool RemoveRule(const std::string& name);

    // Busy switch: while set, uploads are answered 9999.
    bool Busy();
    bool SetBusy(bool busy);
    // Settings refusals: the next `count` settings commands (Synchronized, AddtionRule,
    // SetTimezone) are answered 9999. TakeSettingsRefusal uses one up; true when it did.
    bool SetSettingsRefusals(int count);
    bool TakeSettingsRefusal();
    // Account busy switch: while set, Verification, Registration and Binding are answered 9999.
    bool AccountsBusy();
    bool SetAccountsBusy(bool busy);

private:
    explicit ServiceStore(sqlite3* db) : m_db(db) {}
    bool Exec(const char* sql);
    bool CreateSchema(std::string* error);

    std::mutex m_mutex;
    sqlite3* m_db;
};

}  // namespace podrix::service
