/*
 * Keeps the pedometer history in one SQLite file with day, hour and device tables, each row keyed
 * by serial and account. Open opens the file (a writer creates it first) and runs Prepare. Prepare
 * reads the object count, application id and user_version, then either lays down the schema on an
 * empty file, checks and upgrades the file for a writer, or refuses it; a writer moves a damaged
 * or foreign file aside and tries once more. Keep writes whole readings in one transaction after
 * Adopt hands ownerless rows to the account; Devices, Days and Hours read them back.
 */
#include "store/history/history_store.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>

#include "foundation/env_utils.h"
#include "foundation/logging.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace podrix {
namespace {

// "PDRX": tells our file from any other SQLite file.
constexpr int kApplicationId = 0x50445258;

// Version 1: the day and hour tables. Every file starts there and is brought up to date by
// the steps below, so a new file and an upgraded one end up the same.
constexpr char kSchemaV1[] =
    "CREATE TABLE days(serial TEXT NOT NULL, account TEXT NOT NULL, day TEXT NOT NULL,"
    " steps INTEGER NOT NULL, distance INTEGER NOT NULL, walk_time INTEGER NOT NULL,"
    " calories REAL NOT NULL, fat REAL NOT NULL, exercise REAL NOT NULL,"
    " day_packet INTEGER NOT NULL, uploaded INTEGER NOT NULL,"
    " PRIMARY KEY(serial, account, day)) WITHOUT ROWID;"
    "CREATE TABLE hours(serial TEXT NOT NULL, account TEXT NOT NULL, hour TEXT NOT NULL,"
    " value1 INTEGER NOT NULL, value2 INTEGER NOT NULL, value3 INTEGER NOT NULL,"
    " value4 INTEGER NOT NULL, hour_packet INTEGER NOT NULL, uploaded INTEGER NOT NULL,"
    " PRIMARY KEY(serial, account, hour)) WITHOUT ROWID;";

// Upgrade steps: kUpgrades[i] takes a file from version i + 1 to i + 2.
const char* const kUpgrades[] = {
    // 1 -> 2: the pedometers kept, with their model and goal, for the window's choice.
    "CREATE TABLE devices(serial TEXT NOT NULL, account TEXT NOT NULL,"
    " model INTEGER NOT NULL DEFAULT 0, goal INTEGER NOT NULL DEFAULT 0,"
    " last_read TEXT NOT NULL DEFAULT '', PRIMARY KEY(serial, account)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO devices(serial, account)"
    " SELECT DISTINCT serial, account FROM days UNION SELECT DISTINCT serial, account FROM hours;",
};
// A new version needs kHistorySchemaVersion raised and one step appended, or this fails to
// compile. UpgradeSteps reads kUpgrades[v - 1] for each v from the file's version up to the
// current one minus one.
static_assert(sizeof kUpgrades / sizeof kUpgrades[0] == kHistorySchemaVersion - 1,
              "one upgrade step per version");

// One prepared statement, finalised when it goes out of scope.
class Statement {
public:
    // After a failed prepare the statement stays null. Ok() reports it, Row() then yields no rows
    // and Run() returns false.
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            LogMajor("history: SQL prepare failed [%s]: %s", sql, sqlite3_errmsg(db));
            m_stmt = nullptr;
        }
    }
    // Finalising a null statement does nothing, so a failed prepare needs no special case here.
    ~Statement() { sqlite3_finalize(m_stmt); }
    // Copies are refused so each prepared statement is finalised exactly once.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    void Text(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before the step.
        // The explicit length keeps any embedded NUL bytes.
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    void Real(int i, double v) { sqlite3_bind_double(m_stmt, i, v); }
    // True while a row is available; a failure is logged and ends the rows.
    bool Row() {
        if (!m_stmt) return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        // SQLITE_DONE ends the rows normally. Any other code sets m_failed, which is never
        // cleared, so every later Run of this statement returns false.
        if (rc != SQLITE_DONE) {
            LogMajor("history: SQL step failed [%.60s]: %s", sqlite3_sql(m_stmt),
                     sqlite3_errmsg(m_db));
            m_failed = true;
        }
        return false;
    }
    // Runs a statement without rows and makes it ready for the next values.
    bool Run() {
        // The reset after the step lets Keep bind and run the same statement again for the next
        // row.
        Row();
        sqlite3_reset(m_stmt);
        return m_stmt != nullptr && !m_failed;
    }
    int ColInt(int i) { return sqlite3_column_int(m_stmt, i); }
    double ColReal(int i) { return sqlite3_column_double(m_stmt, i); }
    std::string ColText(int i) {
        const unsigned char* t = sqlite3_column_text(m_stmt, i);
        // A NULL column comes back as an empty string.
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    // Set by the first failed step; Run reports it.
    bool m_failed = false;
};

// The first value of `sql`'s first row; on failure *error gets SQLite's code (else untouched).
int PragmaInt(sqlite3* db, const char* sql, int* error) {
    // Prepare passes one error through three calls. Success leaves it as it is, and a failure sets
    // it, so a failed query is still seen when Prepare checks. Every failure returns 0, so Prepare
    // checks the error before it trusts a 0.
    Statement s(db, sql);
    if (s.Row()) return s.ColInt(0);
    if (sqlite3_errcode(db) != SQLITE_OK && sqlite3_errcode(db) != SQLITE_DONE)
        *error = sqlite3_errcode(db);
    // A failed prepare leaves no code from a step, so it is still recorded as SQLITE_ERROR rather
    // than passing as success.
    if (!s.Ok() && *error == SQLITE_OK) *error = SQLITE_ERROR;
    return 0;
}

// A free name beside `path` for a file moved aside: "<path>.damaged-<T>" (a number added when
// that is taken).
std::string AsideName(const std::string& path) {
    // When "<path>.damaged-<T>" exists, the names "-2", "-3" and so on are tried after it.
    const std::string base = path + ".damaged-" + TimeStamp14();
    std::string name = base;
    std::error_code ec;
    // With the error_code overload, a failed check counts as "does not exist" and ends the search.
    for (int n = 2; std::filesystem::exists(name, ec); ++n) name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, Access access,
                                                 std::string* movedAsideTo) {
    const bool writable = access == Access::kWrite;
    std::error_code ec;
    // A reader never creates the file: a missing history gives nullptr.
    if (!writable && !std::filesystem::exists(path, ec)) return nullptr;
    // There are at most two rounds, and the second happens only after the first moved the file
    // aside.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The open flags below lack SQLITE_OPEN_CREATE, so a writer makes the file first. Only a
        // kFailed result stops here, so a file that is already there is opened as it is.
        if (writable && platform::CreateNewFile(path, {}) == platform::CreateResult::kFailed) {
            LogMajor("history: '%s' cannot be created", path.c_str());
            return nullptr;
        }
        sqlite3* db = nullptr;
        const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                          SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            LogMajor("history: '%s' cannot be opened: %s", path.c_str(), sqlite3_errmsg(db));
            // sqlite3_open_v2 can return a handle even when it fails, and that handle must be
            // closed.
            sqlite3_close(db);
            return nullptr;
        }
        // From here the store owns the connection, and its destructor closes it.
        std::unique_ptr<HistoryStore> store(new HistoryStore(db));
        // The window may read while a cycle writes.
        sqlite3_busy_timeout(db, 2000);
        // The connection waits up to 2000 ms for a lock held by another process before Prepare
        // reads.
        const Verdict verdict = store->Prepare(writable);
        if (verdict == Verdict::kUsable) return store;
        // The connection is closed before the rename, so no handle stays open on the file being
        // moved.
        store.reset();
        // Only a file that is damaged or not ours is moved aside, and only by a writer (the
        // cycle); a reader leaves the file as it is.
        if (verdict != Verdict::kUnusable || !writable || attempt > 0) return nullptr;
        const std::string aside = AsideName(path);
        std::filesystem::rename(path, aside, ec);
        if (ec) {
            LogMajor("history: '%s' is unusable and cannot be moved aside: %s", path.c_str(),
                     ec.message().c_str());
            return nullptr;
        }
        // The rollback journal, if there is one, moves with the file. The result of this rename is
        // not checked.
        std::filesystem::rename(path + "-journal", aside + "-journal", ec);
        LogMajor("history: '%s' is damaged or not ours; moved aside to '%s', a new one started",
                 path.c_str(), aside.c_str());
        // The loop then runs again with no file at path, so the writer creates and lays down a
        // fresh one.
        if (movedAsideTo) *movedAsideTo = aside;
    }
    return nullptr;
}

HistoryStore::~HistoryStore() {
    // sqlite3_close_v2 puts off the real close until any statements still open are finalised.
    sqlite3_close_v2(m_db);
}

// sqlite3_exec runs every ";"-separated statement in sql, which CreateSchema and UpgradeSteps rely
// on.
bool HistoryStore::Exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // Only the first 60 characters of the SQL are logged.
        LogMajor("history: SQL failed [%.60s]: %s", sql, msg ? msg : "?");
        sqlite3_free(msg);
        return false;
    }
    return true;
}

HistoryStore::Verdict HistoryStore::Prepare(bool writable) {
    int error = SQLITE_OK;
    // A new file from CreateNewFile has no schema objects and application id 0, which is how an
    // empty file is told from a used one.
    const int objects = PragmaInt(m_db, "SELECT count(*) FROM sqlite_master", &error);
    const int appId = PragmaInt(m_db, "PRAGMA application_id", &error);
    const int version = PragmaInt(m_db, "PRAGMA user_version", &error);
    // Only a file SQLite calls damaged or no database at all is unusable; a busy or
    // unreadable one is left as it is.
    if (error == SQLITE_CORRUPT || error == SQLITE_NOTADB) return Verdict::kUnusable;
    if (error != SQLITE_OK) return Verdict::kFailed;
    // A reader on an empty file gets kEmpty and writes nothing.
    if (objects == 0 && appId == 0) {
        if (!writable) return Verdict::kEmpty;
        return CreateSchema() ? Verdict::kUsable : Verdict::kFailed;
    }
    // A SQLite file with tables but a different id, 0 included, counts as foreign, so a writer
    // moves it aside.
    if (appId != kApplicationId) {
        LogMajor("history: the file's application id is %d, not ours", appId);
        return Verdict::kUnusable;
    }
    // Only the writer, which would move a damaged file aside, reads the whole file to check it.
    if (writable) {
        // quick_check(1) returns at most one row: "ok" or the first problem found.
        Statement check(m_db, "PRAGMA quick_check(1)");
        // No row at all means the check itself failed. Only a CORRUPT or NOTADB code then counts
        // as damage; anything else is kFailed and the file stays.
        if (!check.Row()) {
            const int rc = sqlite3_errcode(m_db);
            return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB ? Verdict::kUnusable
                                                               : Verdict::kFailed;
        }
        const std::string answer = check.ColText(0);
        if (answer != "ok") {
            LogMajor("history: the file is damaged (%s)", answer.c_str());
            return Verdict::kUnusable;
        }
    }
    // A newer file is refused without being moved, so an older program never throws away a newer
    // program's history.
    if (version > kHistorySchemaVersion) {
        LogMajor("history: the file has version %d, newer than this program's %d; not used",
                 version, kHistorySchemaVersion);
        return Verdict::kNewer;
    }
    if (version < kHistorySchemaVersion) {
        // A reader sees an older file as it is only after a writer upgraded it.
        if (!writable) return Verdict::kFailed;
        // A file with our id but version 0 reaches Upgrade, which refuses it, so the result is
        // kFailed.
        return Upgrade(version) ? Verdict::kUsable : Verdict::kFailed;
    }
    return Verdict::kUsable;
}

bool HistoryStore::CreateSchema() {
    // Version 1 and every step up in one transaction: a new file costs one commit.
    const std::string sql = std::string(kSchemaV1) +
                            "PRAGMA application_id=" + std::to_string(kApplicationId) +
                            ";PRAGMA user_version=1;";
    // BEGIN IMMEDIATE takes the write lock at the start, so no other writer can interleave.
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // UpgradeSteps(1) runs inside the same transaction, and a rollback leaves the file empty, so
    // the next Open tries again.
    if (!Exec(sql.c_str()) || !UpgradeSteps(1)) {
        Exec("ROLLBACK");
        return false;
    }
    return Exec("COMMIT");
}

bool HistoryStore::UpgradeSteps(int from) {
    for (int v = from; v < kHistorySchemaVersion; ++v) {
        const std::string sql =
            std::string(kUpgrades[v - 1]) + "PRAGMA user_version=" + std::to_string(v + 1) + ";";
        if (!Exec(sql.c_str())) return false;
    }
    return true;
}

bool HistoryStore::Upgrade(int from) {
    // No step exists below version 1.
    if (from < 1) {
        LogMajor("history: version %d cannot be upgraded", from);
        return false;
    }
    if (!Exec("BEGIN IMMEDIATE")) return false;
    if (!UpgradeSteps(from)) {
        Exec("ROLLBACK");
        return false;
    }
    if (!Exec("COMMIT")) return false;
    LogInfo("history: schema version %d now (was %d)", kHistorySchemaVersion, from);
    return true;
}

// Any failure gives 0, and the error code is dropped.
int HistoryStore::SchemaVersion() {
    int error = SQLITE_OK;
    return PragmaInt(m_db, "PRAGMA user_version", &error);
}

std::string HistoryFilePath() {
    const std::string app = platform::AppDataDir();
    // An empty result means no app data folder, and callers get no path to open.
    return app.empty() ? std::string() : app + "/" + kHistoryFileName;
}

bool HistoryStore::Keep(const std::vector<HistoryReading>& readings) {
    // All readings go in one transaction: either every pedometer's rows are kept or none are.
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // Values that did not change keep an uploaded flag already set; a row whose values and flag
    // are both unchanged is not written at all.
    Statement day(m_db,
                  "INSERT INTO days VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"
                  " ON CONFLICT(serial, account, day) DO UPDATE SET"
                  " uploaded = CASE WHEN steps=excluded.steps AND distance=excluded.distance"
                  "  AND walk_time=excluded.walk_time AND calories=excluded.calories"
                  "  AND fat=excluded.fat AND exercise=excluded.exercise"
                  "  AND day_packet=excluded.day_packet"
                  "  THEN max(uploaded, excluded.uploaded) ELSE excluded.uploaded END,"
                  " steps=excluded.steps, distance=excluded.distance,"
                  " walk_time=excluded.walk_time, calories=excluded.calories, fat=excluded.fat,"
                  " exercise=excluded.exercise, day_packet=excluded.day_packet"
                  " WHERE NOT (steps=excluded.steps AND distance=excluded.distance"
                  "  AND walk_time=excluded.walk_time AND calories=excluded.calories"
                  "  AND fat=excluded.fat AND exercise=excluded.exercise"
                  "  AND day_packet=excluded.day_packet AND uploaded>=excluded.uploaded)");
    // Hours follow the same rule as days. A kept row with flag 1, read again with equal values and
    // flag 0, is skipped and keeps 1. With one value changed, the row is rewritten with flag 0.
    Statement hour(m_db,
                   "INSERT INTO hours VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"
                   " ON CONFLICT(serial, account, hour) DO UPDATE SET"
                   " uploaded = CASE WHEN value1=excluded.value1 AND value2=excluded.value2"
                   "  AND value3=excluded.value3 AND value4=excluded.value4"
                   "  AND hour_packet=excluded.hour_packet"
                   "  THEN max(uploaded, excluded.uploaded) ELSE excluded.uploaded END,"
                   " value1=excluded.value1, value2=excluded.value2, value3=excluded.value3,"
                   " value4=excluded.value4, hour_packet=excluded.hour_packet"
                   " WHERE NOT (value1=excluded.value1 AND value2=excluded.value2"
                   "  AND value3=excluded.value3 AND value4=excluded.value4"
                   "  AND hour_packet=excluded.hour_packet AND uploaded>=excluded.uploaded)");
    // Model and last_read are always replaced, but the goal only by a positive one: a kept 8000
    // stays when a reading brings 0.
    Statement device(m_db,
                     "INSERT INTO devices VALUES(?1,?2,?3,?4,?5)"
                     " ON CONFLICT(serial, account) DO UPDATE SET model=excluded.model,"
                     " goal=CASE WHEN excluded.goal>0 THEN excluded.goal ELSE goal END,"
                     " last_read=excluded.last_read");
    // If any statement failed to prepare, nothing is written and the transaction is rolled back
    // below.
    bool ok = day.Ok() && hour.Ok() && device.Ok();
    for (const HistoryReading& reading : readings) {
        const HistoryDevice& d = reading.m_Device;
        // Rows kept while the owner was unknown (the service away, or nobody's pedometer yet)
        // belong to the account that now owns the pedometer.
        if (ok && !d.m_Account.empty()) ok = Adopt(d.m_Serial, d.m_Account);
        for (const HistoryDay& r : reading.m_Days) {
            // The first failed row stops all further work for every reading.
            if (!ok) break;
            day.Text(1, d.m_Serial);
            day.Text(2, d.m_Account);
            day.Text(3, r.m_Date);
            day.Int(4, r.m_StepNumber);
            day.Int(5, r.m_WalkDistance);
            day.Int(6, r.m_WalkTime);
            day.Real(7, r.m_CalorieConsumed);
            day.Real(8, r.m_FatConsumed);
            day.Real(9, r.m_ExerciseAmount);
            day.Int(10, r.m_DayPacket);
            day.Int(11, r.m_Uploaded ? 1 : 0);
            ok = day.Run();
        }
        for (const HistoryHour& r : reading.m_Hours) {
            if (!ok) break;
            hour.Text(1, d.m_Serial);
            hour.Text(2, d.m_Account);
            hour.Text(3, r.m_HourKey);
            hour.Int(4, r.m_HourValue1);
            hour.Int(5, r.m_HourValue2);
            hour.Int(6, r.m_HourValue3);
            hour.Int(7, r.m_HourValue4);
            hour.Int(8, r.m_HourPacket);
            hour.Int(9, r.m_Uploaded ? 1 : 0);
            ok = hour.Run();
        }
        // A device row is written only after all its day and hour rows went in.
        if (ok) {
            device.Text(1, d.m_Serial);
            device.Text(2, d.m_Account);
            device.Int(3, d.m_TypeCode);
            device.Int(4, d.m_Goal);
            device.Text(5, d.m_LastRead);
            ok = device.Run();
        }
    }
    // A failed COMMIT also leads to the rollback, so the caller sees false and nothing kept.
    if (!ok || !Exec("COMMIT")) {
        Exec("ROLLBACK");
        LogMajor("history: the reading of %zu pedometer(s) was not kept", readings.size());
        return false;
    }
    return true;
}

bool HistoryStore::Adopt(const std::string& serial, const std::string& account) {
    // The same two steps run for each of the three tables, each with a freshly prepared statement.
    for (const char* table : {"days", "hours", "devices"}) {
        // UPDATE OR IGNORE skips a row whose key already exists under the account. The delete then
        // removes that leftover, so the account's own row wins.
        const std::string move = std::string("UPDATE OR IGNORE ") + table +
                                 " SET account=?2 WHERE serial=?1 AND account=''";
        const std::string drop =
            std::string("DELETE FROM ") + table + " WHERE serial=?1 AND account=''";
        // The move must run before the drop, or the ownerless rows would be deleted rather than
        // adopted.
        for (const std::string& sql : {move, drop}) {
            Statement s(m_db, sql.c_str());
            if (!s.Ok()) return false;
            s.Text(1, serial);
            // Only the move binds ?2; the drop uses just the serial.
            if (sql == move) s.Text(2, account);
            if (!s.Run()) return false;
        }
    }
    return true;
}

std::vector<HistoryDevice> HistoryStore::Devices() {
    std::vector<HistoryDevice> out;
    Statement s(m_db,
                "SELECT serial, account, model, goal, last_read FROM devices"
                " ORDER BY last_read DESC, serial, account");
    // The most recently read pedometers come first, with ties ordered by serial and account. A
    // failed step ends the list early.
    while (s.Row()) {
        HistoryDevice d;
        d.m_Serial = s.ColText(0);
        d.m_Account = s.ColText(1);
        d.m_TypeCode = s.ColInt(2);
        d.m_Goal = s.ColInt(3);
        d.m_LastRead = s.ColText(4);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<HistoryDay> HistoryStore::Days(const std::string& serial, const std::string& account,
                                           const std::string& first, const std::string& last) {
    std::vector<HistoryDay> out;
    // Keys are same-length YYYYMMDD texts, so comparing them as text orders them as dates. first
    // is inclusive, and an empty last means no upper bound.
    Statement s(m_db,
                "SELECT day, steps, distance, walk_time, calories, fat, exercise, day_packet,"
                " uploaded FROM days WHERE serial=?1 AND account=?2 AND day>=?3"
                " AND (?4='' OR day<=?4) ORDER BY day");
    // A statement that failed to prepare gives an empty list.
    if (!s.Ok()) return out;
    s.Text(1, serial);
    s.Text(2, account);
    s.Text(3, first);
    s.Text(4, last);
    while (s.Row()) {
        HistoryDay d;
        d.m_Date = s.ColText(0);
        d.m_StepNumber = s.ColInt(1);
        d.m_WalkDistance = s.ColInt(2);
        d.m_WalkTime = s.ColInt(3);
        d.m_CalorieConsumed = s.ColReal(4);
        d.m_FatConsumed = s.ColReal(5);
        d.m_ExerciseAmount = s.ColReal(6);
        d.m_DayPacket = s.ColInt(7);
        d.m_Uploaded = s.ColInt(8) != 0;
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<HistoryHour> HistoryStore::Hours(const std::string& serial, const std::string& account,
                                             const std::string& first, const std::string& last) {
    std::vector<HistoryHour> out;
    // Bounds work as in Days, on YYYYMMDDhh keys compared as text.
    Statement s(m_db,
                "SELECT hour, value1, value2, value3, value4, hour_packet, uploaded FROM hours"
                " WHERE serial=?1 AND account=?2 AND hour>=?3 AND (?4='' OR hour<=?4)"
                " ORDER BY hour");
    if (!s.Ok()) return out;
    s.Text(1, serial);
    s.Text(2, account);
    s.Text(3, first);
    s.Text(4, last);
    while (s.Row()) {
        HistoryHour h;
        h.m_HourKey = s.ColText(0);
        h.m_HourValue1 = s.ColInt(1);
        h.m_HourValue2 = s.ColInt(2);
        h.m_HourValue3 = s.ColInt(3);
        h.m_HourValue4 = s.ColInt(4);
        h.m_HourPacket = s.ColInt(5);
        h.m_Uploaded = s.ColInt(6) != 0;
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace podrix
