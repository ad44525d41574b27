#include "service/service_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "foundation/logging.h"
#include "service/service_settings.h"

namespace podrix::service {

namespace {

constexpr int kSchemaVersion = 1;

// One prepared statement; finalised when it goes out of scope.
class Statement {
public:
    // A failed prepare leaves m_stmt null; every Bind then does nothing and Run, Row and Failed
    // report failure, so callers need only check the end of a Bind chain.
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            podrix::LogMajor("SQL prepare failed [%s]: %s", sql, sqlite3_errmsg(db));
            m_stmt = nullptr;
        }
    }
    // sqlite3_finalize accepts a null statement, so a failed prepare needs no special case here.
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound string may be a temporary that
    // dies before the step. The explicit size also keeps embedded NUL bytes.
    Statement& Bind(int i, const std::string& v) {
        if (m_stmt)
            sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, std::int64_t v) {
        if (m_stmt) sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    // Widens int to int64 so that a call with an int literal picks neither the double nor the
    // string overload.
    Statement& Bind(int i, int v) { return Bind(i, static_cast<std::int64_t>(v)); }
    Statement& Bind(int i, double v) {
        if (m_stmt) sqlite3_bind_double(m_stmt, i, v);
        return *this;
    }
    // True while a row is available.
    bool Row() {
        if (!m_stmt) return false;
        // Each call advances one row. After SQLITE_DONE it returns false without setting m_failed,
        // so an empty result and a failure can be told apart only through Failed().
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        // Any result other than a row or done (a constraint violation, busy, I/O error) marks the
        // statement failed, and the failure sticks until the statement is destroyed.
        if (rc != SQLITE_DONE) {
            podrix::LogMajor("SQL step failed [%s]: %s", sqlite3_sql(m_stmt), sqlite3_errmsg(m_db));
            m_failed = true;
        }
        return false;
    }
    // Runs a statement that returns no rows.
    bool Run() {
        // Steps once only. A statement that does return a row, such as UPDATE with RETURNING,
        // still counts as success here.
        Row();
        return m_stmt != nullptr && !m_failed;
    }
    // Needed before binding a reused statement again for the next row. Clearing the bindings means
    // any parameter left unbound on the next run becomes NULL.
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    // True both for a statement that never prepared and for one whose step failed.
    bool Failed() const { return m_failed || !m_stmt; }
    // The length comes from sqlite3_column_bytes, so text with embedded NULs is copied whole. A
    // NULL column gives an empty string.
    std::string Text(int i) const {
        const unsigned char* t = sqlite3_column_text(m_stmt, i);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, i)))
                 : std::string();
    }
    std::int64_t Int(int i) const { return sqlite3_column_int64(m_stmt, i); }
    double Real(int i) const { return sqlite3_column_double(m_stmt, i); }
    bool IsNull(int i) const { return sqlite3_column_type(m_stmt, i) == SQLITE_NULL; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_failed = false;
};

// Rolls back unless committed.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at the start, so waiting for another writer happens
    // here under the busy timeout rather than when a later write tries to upgrade the lock.
    explicit Transaction(sqlite3* db) : m_db(db) {
        m_open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!m_open) podrix::LogMajor("SQL BEGIN failed: %s", sqlite3_errmsg(db));
    }
    ~Transaction() {
        if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool Open() const { return m_open; }
    // m_open is cleared before COMMIT, so the destructor never issues a second ROLLBACK. A failed
    // COMMIT is rolled back right here instead.
    bool Commit() {
        if (!m_open) return false;
        m_open = false;
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        podrix::LogMajor("SQL COMMIT failed: %s", sqlite3_errmsg(m_db));
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* m_db;
    bool m_open;
};

// The partial unique indexes allow only one binding with ended IS NULL per serial and one per
// user. Older bindings stay as history. days and hours are keyed by serial rather than by user, so
// one device's record for a date or hour slot has a single owner, named by user_id.
const char* const kSchema = R"SQL(
CREATE TABLE users(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  mobile TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  time_zone TEXT NOT NULL DEFAULT '',
  weight INTEGER NOT NULL DEFAULT 0,
  stride INTEGER NOT NULL DEFAULT 0,
  goal INTEGER NOT NULL DEFAULT 0,
  rule TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL);
CREATE TABLE devices(
  serial TEXT PRIMARY KEY,
  model TEXT NOT NULL DEFAULT '',
  lost INTEGER NOT NULL DEFAULT 0,
  first_seen TEXT NOT NULL);
CREATE TABLE bindings(
  id INTEGER PRIMARY KEY,
  serial TEXT NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id),
  effective TEXT NOT NULL,
  data_from TEXT NOT NULL,
  created TEXT NOT NULL,
  ended TEXT);
CREATE UNIQUE INDEX bindings_open_device ON bindings(serial) WHERE ended IS NULL;
CREATE UNIQUE INDEX bindings_open_user ON bindings(user_id) WHERE ended IS NULL;
CREATE TABLE codes(
  mobile TEXT PRIMARY KEY,
  code TEXT NOT NULL,
  expires INTEGER NOT NULL,
  issued INTEGER NOT NULL);
CREATE TABLE days(
  serial TEXT NOT NULL,
  date TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  daypacket INTEGER NOT NULL,
  weight INTEGER NOT NULL, stride INTEGER NOT NULL, goal INTEGER NOT NULL,
  steps INTEGER NOT NULL, distance INTEGER NOT NULL, walk_time INTEGER NOT NULL,
  calories REAL NOT NULL, fat REAL NOT NULL, exercise REAL NOT NULL,
  PRIMARY KEY(serial, date)) WITHOUT ROWID;
CREATE TABLE hours(
  serial TEXT NOT NULL,
  hour_key TEXT NOT NULL,
  hourpacket INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  v1 INTEGER NOT NULL, v2 INTEGER NOT NULL, v3 INTEGER NOT NULL, v4 INTEGER NOT NULL,
  PRIMARY KEY(serial, hour_key, hourpacket)) WITHOUT ROWID;
CREATE TABLE rules(name TEXT PRIMARY KEY, rule TEXT NOT NULL);
CREATE TABLE logs(
  id INTEGER PRIMARY KEY,
  serial TEXT NOT NULL,
  received TEXT NOT NULL,
  system_desc TEXT NOT NULL,
  browser_desc TEXT NOT NULL,
  data TEXT NOT NULL,
  truncated INTEGER NOT NULL);
CREATE INDEX logs_serial ON logs(serial, id);
CREATE TABLE tokens(
  hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  page INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE state(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)SQL";

// Column positions must follow the order in kUserColumns.
UserRow ReadUser(const Statement& s) {
    UserRow u;
    u.id = s.Int(0);
    u.name = s.Text(1);
    u.mobile = s.Text(2);
    u.passwordHash = s.Text(3);
    u.timeZone = s.Text(4);
    u.weight = static_cast<int>(s.Int(5));
    u.stride = static_cast<int>(s.Int(6));
    u.goal = static_cast<int>(s.Int(7));
    u.rule = s.Text(8);
    return u;
}

// The trailing space lets callers append a WHERE clause directly.
constexpr char kUserColumns[] =
    "SELECT id, name, mobile, password_hash, time_zone, weight, stride, goal, rule FROM users ";

// Column positions must follow the order in kBindingColumns. The ended column is not read, because
// callers look up open bindings only.
BindingRow ReadBinding(const Statement& s) {
    BindingRow b;
    b.id = s.Int(0);
    b.serial = s.Text(1);
    b.userId = s.Int(2);
    b.effective = s.Text(3);
    b.dataFrom = s.Text(4);
    b.created = s.Text(5);
    return b;
}

constexpr char kBindingColumns[] =
    "SELECT id, serial, user_id, effective, data_from, created FROM bindings ";

}  // namespace

// SQLITE_OPEN_NOMUTEX drops SQLite's own connection locking. The store instead serialises use of
// the connection with m_mutex in each public method.
std::unique_ptr<ServiceStore> ServiceStore::Open(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed before
    // returning.
    if (rc != SQLITE_OK) {
        if (error) *error = std::string("cannot open database: ") + sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    // Once the store owns the handle, an early return destroys the store, and its destructor
    // closes the connection.
    std::unique_ptr<ServiceStore> store(new ServiceStore(db));
    // A second process (an admin command) may hold the write lock for a moment.
    sqlite3_busy_timeout(db, 10000);
    // The page cache stays at 1 MiB: stored logs (up to SERVICE_LOG_MAX_BYTES each) would
    // otherwise sit in it as they pass, beside the records.
    if (!store->Exec("PRAGMA journal_mode=WAL") || !store->Exec("PRAGMA synchronous=FULL") ||
        !store->Exec("PRAGMA cache_size=-1024") || !store->Exec("PRAGMA foreign_keys=ON") ||
        !store->CreateSchema(error)) {
        // A message already set by CreateSchema, such as an unknown schema version, is kept. Only
        // an empty one is filled from SQLite.
        if (error && error->empty())
            *error = std::string("cannot set up database: ") + sqlite3_errmsg(db);
        return nullptr;
    }
    return store;
}

ServiceStore::~ServiceStore() {
    // sqlite3_close_v2 closes the connection even if a statement were still unfinalised; the
    // connection then stays open until that statement is finalised.
    sqlite3_close_v2(m_db);
}

bool ServiceStore::Exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // Only the first 80 characters of the SQL are logged, because kSchema passes through here.
        podrix::LogMajor("SQL failed [%.80s]: %s", sql, msg ? msg : "?");
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool ServiceStore::CreateSchema(std::string* error) {
    // No m_mutex here: only Open calls this, before the store is shared with any other thread.
    Transaction tx(m_db);
    if (!tx.Open()) return false;
    Statement version(m_db, "PRAGMA user_version");
    int current = version.Row() ? static_cast<int>(version.Int(0)) : -1;
    // The schema already exists. The transaction wrote nothing, and its destructor rolls it back.
    if (current == kSchemaVersion) return true;
    if (current != 0) {
        if (error) *error = "database has an unknown schema version " + std::to_string(current);
        return false;
    }
    // Tables, default rules and the version number are all written in one transaction. If any step
    // fails, the rollback leaves user_version at 0, so the next Open tries again from the start.
    if (!Exec(kSchema)) return false;
    // A new database starts with the configured competition rules.
    std::string rules = kDefaultRules.Value();
    std::size_t start = 0;
    // The setting is a list of name=rule entries separated by '|'. For "a=x|b=y" the rows are
    // ("a","x") and ("b","y"). Using <= lets the last entry, or an empty string, take one pass.
    while (start <= rules.size()) {
        std::size_t end = rules.find('|', start);
        if (end == std::string::npos) end = rules.size();
        std::string entry = rules.substr(start, end - start);
        std::size_t eq = entry.find('=');
        // Entries without '=' or with an empty name, such as "=x" or an empty trailing entry, are
        // skipped. A later duplicate name replaces an earlier one.
        if (eq != std::string::npos && eq > 0) {
            Statement s(m_db, "INSERT OR REPLACE INTO rules(name, rule) VALUES(?, ?)");
            if (!s.Bind(1, entry.substr(0, eq)).Bind(2, entry.substr(eq + 1)).Run()) return false;
        }
        start = end + 1;
    }
    if (!Exec("PRAGMA user_version=1")) return false;
    return tx.Commit();
}

std::optional<UserRow> ServiceStore::FindUserByName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // name is UNIQUE, so there is at most one row.
    Statement s(m_db, (std::string(kUserColumns) + "WHERE name = ?").c_str());
    s.Bind(1, name);
    if (s.Row()) return ReadUser(s);
    return std::nullopt;
}

std::optional<UserRow> ServiceStore::FindUserByMobile(const std::string& mobile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, (std::string(kUserColumns) + "WHERE mobile = ?").c_str());
    s.Bind(1, mobile);
    if (s.Row()) return ReadUser(s);
    return std::nullopt;
}

std::optional<UserRow> ServiceStore::FindUserById(std::int64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, (std::string(kUserColumns) + "WHERE id = ?").c_str());
    s.Bind(1, id);
    if (s.Row()) return ReadUser(s);
    return std::nullopt;
}

// now14 is the creation stamp. A duplicate name or mobile breaks a UNIQUE constraint, so Run fails
// and the result is empty.
std::optional<std::int64_t> ServiceStore::AddUser(const std::string& name,
                                                  const std::string& mobile,
                                                  const std::string& passwordHash,
                                                  const std::string& now14) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "INSERT INTO users(name, mobile, password_hash, created) VALUES(?, ?, ?, ?)");
    if (!s.Bind(1, name).Bind(2, mobile).Bind(3, passwordHash).Bind(4, now14).Run()) {
        return std::nullopt;
    }
    // Still under m_mutex, so the id read here is the one from this INSERT.
    return sqlite3_last_insert_rowid(m_db);
}

// Updating an id that does not exist changes nothing and still returns true. The same holds for
// the two setters that follow.
bool ServiceStore::SetUserSettings(std::int64_t id, int goal, int weight, int stride) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "UPDATE users SET goal = ?, weight = ?, stride = ? WHERE id = ?");
    return s.Bind(1, goal).Bind(2, weight).Bind(3, stride).Bind(4, id).Run();
}

bool ServiceStore::SetUserRule(std::int64_t id, const std::string& rule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "UPDATE users SET rule = ? WHERE id = ?");
    return s.Bind(1, rule).Bind(2, id).Run();
}

bool ServiceStore::SetUserTimeZone(std::int64_t id, const std::string& timeZone) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "UPDATE users SET time_zone = ? WHERE id = ?");
    return s.Bind(1, timeZone).Bind(2, id).Run();
}

std::optional<DeviceRow> ServiceStore::FindDevice(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "SELECT serial, model, lost FROM devices WHERE serial = ?");
    s.Bind(1, serial);
    if (!s.Row()) return std::nullopt;
    DeviceRow d;
    d.serial = s.Text(0);
    d.model = s.Text(1);
    d.lost = s.Int(2) != 0;
    return d;
}

bool ServiceStore::TouchDevice(const std::string& serial, const std::string& model,
                               const std::string& now14) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new serial gets a row stamped with now14. For a known serial, first_seen is kept, and the
    // model is replaced only when a non-empty model that differs is reported. An empty model never
    // erases a stored one.
    Statement s(m_db,
                "INSERT INTO devices(serial, model, first_seen) VALUES(?1, ?2, ?3) "
                "ON CONFLICT(serial) DO UPDATE SET model = ?2 WHERE ?2 <> '' AND model <> ?2");
    return s.Bind(1, serial).Bind(2, model).Bind(3, now14).Run();
}

bool ServiceStore::SetDeviceLost(const std::string& serial, bool lost, const std::string& now14) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Creates the device row if the serial is unknown, with the default empty model. Otherwise
    // only the lost flag changes.
    Statement s(m_db,
                "INSERT INTO devices(serial, lost, first_seen) VALUES(?1, ?2, ?3) "
                "ON CONFLICT(serial) DO UPDATE SET lost = ?2");
    return s.Bind(1, serial).Bind(2, lost ? 1 : 0).Bind(3, now14).Run();
}

std::optional<BindingRow> ServiceStore::OpenBindingOfDevice(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db,
                (std::string(kBindingColumns) + "WHERE serial = ? AND ended IS NULL").c_str());
    s.Bind(1, serial);
    if (s.Row()) return ReadBinding(s);
    return std::nullopt;
}

std::optional<BindingRow> ServiceStore::OpenBindingOfUser(std::int64_t userId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db,
                (std::string(kBindingColumns) + "WHERE user_id = ? AND ended IS NULL").c_str());
    s.Bind(1, userId);
    if (s.Row()) return ReadBinding(s);
    return std::nullopt;
}

bool ServiceStore::Bind(const std::string& serial, std::int64_t userId,
                        const std::string& effective, const std::string& dataFrom,
                        const std::string& now14, bool dropOtherOwners) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction tx(m_db);
    if (!tx.Open()) return false;
    // Ends every open binding of this device and of this user first. Without this, the partial
    // unique indexes would reject the insert below.
    Statement end(
        m_db,
        "UPDATE bindings SET ended = ?1 WHERE ended IS NULL AND (serial = ?2 OR user_id = ?3)");
    if (!end.Bind(1, now14).Bind(2, serial).Bind(3, userId).Run()) return false;
    // Deletes only the device's day and hour records owned by other users. The new owner's own
    // earlier records stay.
    if (dropOtherOwners) {
        Statement days(m_db, "DELETE FROM days WHERE serial = ? AND user_id <> ?");
        Statement hours(m_db, "DELETE FROM hours WHERE serial = ? AND user_id <> ?");
        if (!days.Bind(1, serial).Bind(2, userId).Run() ||
            !hours.Bind(1, serial).Bind(2, userId).Run()) {
            return false;
        }
    }
    Statement add(m_db,
                  "INSERT INTO bindings(serial, user_id, effective, data_from, created) "
                  "VALUES(?, ?, ?, ?, ?)");
    if (!add.Bind(1, serial)
             .Bind(2, userId)
             .Bind(3, effective)
             .Bind(4, dataFrom)
             .Bind(5, now14)
             .Run()) {
        return false;
    }
    // Makes sure a device row exists without changing one that is already there. Any false return
    // above leaves the transaction open, and its destructor undoes every step.
    Statement device(m_db,
                     "INSERT INTO devices(serial, first_seen) VALUES(?1, ?2) "
                     "ON CONFLICT(serial) DO NOTHING");
    if (!device.Bind(1, serial).Bind(2, now14).Run()) return false;
    return tx.Commit();
}

bool ServiceStore::HasRecordsOfOtherUsers(const std::string& serial, std::int64_t userId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The two EXISTS results joined by OR give a single 0 or 1.
    Statement s(m_db,
                "SELECT EXISTS(SELECT 1 FROM days WHERE serial = ?1 AND user_id <> ?2) OR "
                "EXISTS(SELECT 1 FROM hours WHERE serial = ?1 AND user_id <> ?2)");
    s.Bind(1, serial).Bind(2, userId);
    return s.Row() && s.Int(0) != 0;
}

HeldSummary ServiceStore::Held(const std::string& serial, std::int64_t userId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    HeldSummary held;
    // Aggregates without GROUP BY always return one row. When no record matches, MAX is NULL and
    // COUNT is 0, so the NULL check leaves the summary at its defaults.
    Statement days(
        m_db,
        "SELECT MAX(date), MAX(daypacket), COUNT(*) FROM days WHERE serial = ? AND user_id = ?");
    days.Bind(1, serial).Bind(2, userId);
    if (days.Row() && !days.IsNull(0)) {
        // The two "00" characters extend a YYYYMMDD date so it can be compared as a string with
        // hour keys: a date D becomes D+"00" and sorts before any hour key of that date that
        // begins D and continues past "00".
        held.newest = days.Text(0) + "00";
        held.lastDayPacket = static_cast<int>(days.Int(1));
        held.days = days.Int(2);
    }
    Statement hours(m_db,
                    "SELECT MAX(hour_key), MAX(hourpacket), COUNT(*) FROM hours "
                    "WHERE serial = ? AND user_id = ?");
    hours.Bind(1, serial).Bind(2, userId);
    if (hours.Row() && !hours.IsNull(0)) {
        std::string key = hours.Text(0);
        // String comparison works because both values start with the date digits. The later of the
        // newest day and the newest hour wins.
        if (key > held.newest) held.newest = key;
        held.lastHourPacket = static_cast<int>(hours.Int(1));
        held.hours = hours.Int(2);
    }
    return held;
}

bool ServiceStore::StoreUpload(const std::string& serial, std::int64_t userId,
                               const std::string& dataFrom, const std::vector<DayRecord>& days,
                               const std::vector<HourRecord>& hours) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction tx(m_db);
    if (!tx.Open()) return false;
    // The upsert overwrites every field, including user_id, so a record re-sent for the same date
    // replaces the stored one and passes to this user.
    Statement day(m_db,
                  "INSERT INTO days(serial, date, user_id, daypacket, weight, stride, goal, steps, "
                  "distance, walk_time, calories, fat, exercise) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
                  "ON CONFLICT(serial, date) DO UPDATE SET user_id = ?3, daypacket = ?4, "
                  "weight = ?5, stride = ?6, goal = ?7, steps = ?8, distance = ?9, "
                  "walk_time = ?10, calories = ?11, fat = ?12, exercise = ?13");
    for (const DayRecord& d : days) {
        // YYYYMMDD strings sort as dates, so records older than the binding's dataFrom date are
        // silently skipped rather than stored.
        if (d.date < dataFrom) continue;
        day.Bind(1, serial).Bind(2, d.date).Bind(3, userId).Bind(4, d.daypacket);
        day.Bind(5, d.weight).Bind(6, d.stride).Bind(7, d.goal).Bind(8, d.steps);
        day.Bind(9, d.distance).Bind(10, d.walkTime).Bind(11, d.calories).Bind(12, d.fat);
        day.Bind(13, d.exercise);
        if (!day.Run()) return false;
        // Reset is needed before the next row's bindings can be applied to the same statement.
        // Returning early on a failed Run rolls back the whole upload.
        day.Reset();
    }
    Statement hour(m_db,
                   "INSERT INTO hours(serial, hour_key, hourpacket, user_id, v1, v2, v3, v4) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                   "ON CONFLICT(serial, hour_key, hourpacket) DO UPDATE SET user_id = ?4, "
                   "v1 = ?5, v2 = ?6, v3 = ?7, v4 = ?8");
    for (const HourRecord& h : hours) {
        // Only the first eight characters of the hour key, its date, are compared with dataFrom.
        if (h.hourKey.compare(0, 8, dataFrom) < 0) continue;
        hour.Bind(1, serial).Bind(2, h.hourKey).Bind(3, h.hourpacket).Bind(4, userId);
        for (int i = 0; i < 4; ++i) hour.Bind(5 + i, h.values[i]);
        if (!hour.Run()) return false;
        hour.Reset();
    }
    return tx.Commit();
}

std::vector<DayRecord> ServiceStore::Days(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DayRecord> out;
    // Returns the records of every user who has owned the device, oldest date first.
    Statement s(m_db,
                "SELECT date, daypacket, weight, stride, goal, steps, distance, walk_time, "
                "calories, fat, exercise FROM days WHERE serial = ? ORDER BY date");
    s.Bind(1, serial);
    while (s.Row()) {
        DayRecord d;
        d.date = s.Text(0);
        d.daypacket = static_cast<int>(s.Int(1));
        d.weight = static_cast<int>(s.Int(2));
        d.stride = static_cast<int>(s.Int(3));
        d.goal = static_cast<int>(s.Int(4));
        d.steps = static_cast<int>(s.Int(5));
        d.distance = static_cast<int>(s.Int(6));
        d.walkTime = static_cast<int>(s.Int(7));
        d.calories = s.Real(8);
        d.fat = s.Real(9);
        d.exercise = s.Real(10);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<HourRecord> ServiceStore::Hours(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HourRecord> out;
    Statement s(m_db,
                "SELECT hour_key, hourpacket, v1, v2, v3, v4 FROM hours WHERE serial = ? "
                "ORDER BY hour_key, hourpacket");
    s.Bind(1, serial);
    while (s.Row()) {
        HourRecord h;
        h.hourKey = s.Text(0);
        h.hourpacket = static_cast<int>(s.Int(1));
        for (int i = 0; i < 4; ++i) h.values[i] = static_cast<int>(s.Int(2 + i));
        out.push_back(std::move(h));
    }
    return out;
}

bool ServiceStore::PutCode(const CodeRow& code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One code per mobile: a new code replaces the earlier one along with its expiry and issue
    // time.
    Statement s(m_db,
                "INSERT OR REPLACE INTO codes(mobile, code, expires, issued) VALUES(?, ?, ?, ?)");
    return s.Bind(1, code.mobile)
        .Bind(2, code.code)
        .Bind(3, code.expires)
        .Bind(4, code.issued)
        .Run();
}

std::optional<CodeRow> ServiceStore::FindCode(const std::string& mobile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "SELECT mobile, code, expires, issued FROM codes WHERE mobile = ?");
    s.Bind(1, mobile);
    if (!s.Row()) return std::nullopt;
    return CodeRow{s.Text(0), s.Text(1), s.Int(2), s.Int(3)};
}

std::optional<CodeRow> ServiceStore::LastCode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // issued decides which code is last. rowid DESC breaks ties, favouring the row inserted later,
    // because a replaced row is deleted and inserted again.
    Statement s(m_db,
                "SELECT mobile, code, expires, issued FROM codes ORDER BY issued DESC, rowid DESC "
                "LIMIT 1");
    if (!s.Row()) return std::nullopt;
    return CodeRow{s.Text(0), s.Text(1), s.Int(2), s.Int(3)};
}

bool ServiceStore::DeleteCode(const std::string& mobile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "DELETE FROM codes WHERE mobile = ?");
    return s.Bind(1, mobile).Run();
}

bool ServiceStore::AddToken(const std::string& tokenHash, std::int64_t userId, int page,
                            std::int64_t expires) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired tokens are of no use to anyone; drop them as new ones come.
    Statement purge(m_db, "DELETE FROM tokens WHERE expires < ? OR used = 1");
    // Also deletes tokens that expired more than a day before the new token's expiry, plus all
    // used ones. For a new expiry of 200000, rows with expires below 113600 go. The result of this
    // purge does not affect the return value.
    purge.Bind(1, expires - 86400).Run();
    Statement s(m_db, "INSERT INTO tokens(hash, user_id, page, expires) VALUES(?, ?, ?, ?)");
    return s.Bind(1, tokenHash).Bind(2, userId).Bind(3, page).Bind(4, expires).Run();
}

std::optional<std::int64_t> ServiceStore::UseToken(const std::string& tokenHash, std::int64_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The WHERE clause makes each token work once, and only while now is at or before its expiry.
    // A second use, an expired token or an unknown hash gives an empty result.
    Statement s(m_db,
                "UPDATE tokens SET used = 1 WHERE hash = ? AND used = 0 AND expires >= ? "
                "RETURNING user_id");
    s.Bind(1, tokenHash).Bind(2, now);
    if (!s.Row()) return std::nullopt;
    std::int64_t user = s.Int(0);
    s.Row();  // finish the statement so the update is applied
    return user;
}

bool ServiceStore::AddLog(const std::string& serial, const std::string& now14,
                          const std::string& systemDesc, const std::string& browserDesc,
                          const std::string& data, std::size_t maxBytes, int keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // For 10 bytes of data and maxBytes 4, the last 4 bytes (offsets 6 to 9) are stored and
    // truncated is 1.
    bool truncated = data.size() > maxBytes;
    // The newest lines are at the end of a log, so the end is what is kept.
    std::string kept = truncated ? data.substr(data.size() - maxBytes) : data;
    Transaction tx(m_db);
    if (!tx.Open()) return false;
    Statement add(m_db,
                  "INSERT INTO logs(serial, received, system_desc, browser_desc, data, truncated) "
                  "VALUES(?, ?, ?, ?, ?, ?)");
    if (!add.Bind(1, serial)
             .Bind(2, now14)
             .Bind(3, systemDesc)
             .Bind(4, browserDesc)
             .Bind(5, kept)
             .Bind(6, truncated ? 1 : 0)
             .Run()) {
        return false;
    }
    Statement trim(m_db,
                   "DELETE FROM logs WHERE serial = ?1 AND id NOT IN "
                   "(SELECT id FROM logs WHERE serial = ?1 ORDER BY id DESC LIMIT ?2)");
    // Keeps this serial's newest keep logs by id. A keep below 1 counts as 1, so the log just
    // inserted always survives the trim.
    if (!trim.Bind(1, serial).Bind(2, keep < 1 ? 1 : keep).Run()) return false;
    return tx.Commit();
}

std::vector<LogRow> ServiceStore::Logs(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LogRow> out;
    Statement s(
        m_db,
        "SELECT received, system_desc, data, truncated FROM logs WHERE serial = ? ORDER BY id");
    s.Bind(1, serial);
    while (s.Row()) out.push_back(LogRow{s.Text(0), s.Text(1), s.Text(2), s.Int(3) != 0});
    return out;
}

std::vector<std::pair<std::string, std::string>> ServiceStore::Rules() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, std::string>> out;
    Statement s(m_db, "SELECT name, rule FROM rules ORDER BY name");
    while (s.Row()) out.emplace_back(s.Text(0), s.Text(1));
    return out;
}

bool ServiceStore::SetRule(const std::string& name, const std::string& rule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "INSERT OR REPLACE INTO rules(name, rule) VALUES(?, ?)");
    return s.Bind(1, name).Bind(2, rule).Run();
}

bool ServiceStore::RemoveRule(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "DELETE FROM rules WHERE name = ?");
    // sqlite3_changes reports the rows deleted by this statement, because the mutex keeps other
    // statements off the connection meanwhile. So false also means no rule had that name.
    return s.Bind(1, name).Run() && sqlite3_changes(m_db) > 0;
}

bool ServiceStore::Busy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "SELECT value FROM state WHERE key = 'busy'");
    // A missing key or any value other than "1" reads as not busy.
    return s.Row() && s.Text(0) == "1";
}

bool ServiceStore::SetBusy(bool busy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "INSERT OR REPLACE INTO state(key, value) VALUES('busy', ?)");
    return s.Bind(1, std::string(busy ? "1" : "0")).Run();
}

bool ServiceStore::SetSettingsRefusals(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "INSERT OR REPLACE INTO state(key, value) VALUES('refuse_settings', ?)");
    return s.Bind(1, std::to_string(count)).Run();
}

// Each call consumes one refusal. For a count set to 2, successive calls return true, true, false.
// A missing key, non-numeric text (atoi gives 0) or a count at or below 0 returns false and
// changes nothing.
bool ServiceStore::TakeSettingsRefusal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int left = 0;
    {
        // Kept in its own scope so the SELECT is finalised before the UPDATE below runs.
        Statement s(m_db, "SELECT value FROM state WHERE key = 'refuse_settings'");
        if (!s.Row()) return false;
        left = std::atoi(s.Text(0).c_str());
    }
    if (left <= 0) return false;
    Statement s(m_db, "UPDATE state SET value = ? WHERE key = 'refuse_settings'");
    return s.Bind(1, std::to_string(left - 1)).Run();
}

bool ServiceStore::AccountsBusy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "SELECT value FROM state WHERE key = 'busy-accounts'");
    return s.Row() && s.Text(0) == "1";
}

bool ServiceStore::SetAccountsBusy(bool busy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "INSERT OR REPLACE INTO state(key, value) VALUES('busy-accounts', ?)");
    return s.Bind(1, std::string(busy ? "1" : "0")).Run();
}

}  // namespace podrix::service
