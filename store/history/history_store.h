// The user's own history: every day and hour record read from a pedometer, kept in a local
// SQLite file per pedometer serial and account, keyed by day (YYYYMMDD) and by hour
// (YYYYMMDDhh). Reading a record again keeps one row with the newer values. Each row knows
// whether it has reached the service.
//
// The file carries its schema version (user_version) and our application id; an older version
// is upgraded in place when opened for writing. A file that is damaged or not ours is moved
// aside (kept under a new name) and a new one is started; a file of a newer program is left
// alone and not written.
//
// Thread safety: one object is used by one thread at a time; several objects (threads or
// programs) may open the same file, SQLite's locking keeps them apart.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace podrix {

inline constexpr char kHistoryFileName[] = "history.sqlite";
inline constexpr int kHistorySchemaVersion = 2;

// "<application folder>/history.sqlite": beside the data folder, not in it, because the data
// folder is cleared after every reading. Empty when no application folder is known.
std::string HistoryFilePath();

struct HistoryDay {
    std::string m_Date;  // YYYYMMDD
    int m_StepNumber = 0;
    int m_WalkDistance = 0;
    int m_WalkTime = 0;
    double m_CalorieConsumed = 0;
    double m_FatConsumed = 0;
    double m_ExerciseAmount = 0;
    int m_DayPacket = 0;
    bool m_Uploaded = false;
};

// Hour values as the pedometer counts them: steps, brisk steps, active minutes, calories.
struct HistoryHour {
    std::string m_HourKey;  // YYYYMMDDhh
    int m_HourValue1 = 0;
    int m_HourValue2 = 0;
    int m_HourValue3 = 0;
    int m_HourValue4 = 0;
    int m_HourPacket = 0;
    bool m_Uploaded = false;
};

// One pedometer under one account.
struct HistoryDevice {
    std::string m_Serial;
    std::string m_Account;
    int m_TypeCode = 0;
    int m_Goal = 0;          // the daily step goal last read; 0 when unknown
    std::string m_LastRead;  // 14 digits, local time of the last reading kept
};

// What one reading adds: the rows and, per row, whether it reached the service.
struct HistoryReading {
    HistoryDevice m_Device;
    std::vector<HistoryDay> m_Days;
    std::vector<HistoryHour> m_Hours;
};

class HistoryStore {
public:
    enum class Access { kWrite, kRead };

    // Opens (with kWrite: creates, mode 0600, or upgrades) the file at `path`. A damaged or
    // foreign file is moved aside first and its new name put in *movedAsideTo (one log line);
    // with kRead a missing file gives null without creating one. Null (logged) when the file
    // cannot be used.
    static std::unique_ptr<HistoryStore> Open(const std::string& path, Access access,
                                              std::string* movedAsideTo = nullptr);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Keeps the readings in one transaction: a row read again takes the new values; its
    // uploaded flag is the new one, except that a row whose values did not change keeps a flag
    // already set. Rows of the pedometer kept without an account (its owner was not known)
    // go to the reading's account. False (logged, nothing written) on failure.
    bool Keep(const std::vector<HistoryReading>& readings);
    bool Keep(const HistoryReading& reading) { return Keep(std::vector<HistoryReading>{reading}); }

    // Every pedometer and account kept, the one read last first.
    std::vector<HistoryDevice> Devices();
    // Rows of one pedometer and account from `first` to `last` (inclusive, same key form), in
    // key order. Empty bounds mean no bound.
    std::vector<HistoryDay> Days(const std::string& serial, const std::string& account,
                                 const std::string& first = {}, const std::string& last = {});
    std::vector<HistoryHour> Hours(const std::string& serial, const std::string& account,
                                   const std::string& first = {}, const std::string& last = {});

    // The schema version the open file has now.
    int SchemaVersion();

private:
    explicit HistoryStore(sqlite3* db) : m_db(db) {}
    bool Exec(const char* sql);
    // What the file is, brought up to date when writable. kUnusable: damaged or not ours (a
    // writer moves it aside); kNewer: written by a newer program (left alone); kEmpty: nothing
    // kept yet; kFailed: a step failed (logged), the file stays.
    enum class Verdict { kUsable, kEmpty, kNewer, kUnusable, kFailed };
    Verdict Prepare(bool writable);
    bool CreateSchema();
    // Gives the rows of `serial` kept without an account to `account` (rows it has already
    // are left as they are; the others are dropped).
    bool Adopt(const std::string& serial, const std::string& account);
    bool Upgrade(int from);
    bool UpgradeSteps(int from);  // inside the caller's transaction

    sqlite3* m_db;
};

}  // namespace podrix
