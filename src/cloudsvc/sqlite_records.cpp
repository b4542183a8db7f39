// The embedded record store: one SQLite database in WAL mode. All statements go through
// one connection under a mutex; the service's request rate is far below what that serves.
#include <sqlite3.h>

#include <mutex>

#include "cloudsvc/records.hpp"

namespace tavik::cloudsvc {

namespace {

// Features share one text column with commas as separator, so a feature name must not itself
// contain a comma.
std::string joinFeatures(const std::vector<std::string>& f) {
  std::string s;
  for (auto& x : f) {
    if (!s.empty()) s += ',';
    s += x;
  }
  return s;
}

// Inverse of joinFeatures that also drops empty pieces. For "a,,b", the search from 0 finds the
// comma at 1 and yields "a", position 2 is a comma itself and yields nothing, and 3 to the end
// yields "b". An empty string gives an empty list.
std::vector<std::string> splitFeatures(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// One prepared statement, finalized on scope exit.
class Stmt {
 public:
  // A failed prepare leaves s_ null and is recorded in rc_. Methods that skip ok() still see the
  // failure, because step() then returns neither SQLITE_ROW nor SQLITE_DONE.
  Stmt(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers bind temporaries such
    // as the result of joinFeatures, which are gone before step() runs. An empty string is bound
    // as '' and not as NULL.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(s_); }
  int64_t i64(int col) { return sqlite3_column_int64(s_, col); }
  std::string text(int col) {
    // The text must be fetched before its byte count, as the fetch can convert the column and so
    // change the count. NULL comes back as an empty string.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

// Runs at each open, and IF NOT EXISTS makes it harmless on a filled database. It also means that
// editing a table here does not alter one that already exists. rooms.owner has no foreign key, so
// deleting an account leaves its rooms in place.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  number INTEGER NOT NULL UNIQUE,
  email TEXT UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  features TEXT NOT NULL DEFAULT '',
  terms_version TEXT NOT NULL DEFAULT '',
  minor INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS vaults(
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  blob_key TEXT NOT NULL,
  PRIMARY KEY(account_id, name));
CREATE TABLE IF NOT EXISTS ai_usage(
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  day INTEGER NOT NULL,
  calls INTEGER NOT NULL,
  PRIMARY KEY(account_id, day));
CREATE TABLE IF NOT EXISTS rooms(
  id TEXT PRIMARY KEY,
  owner INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  empty_since INTEGER NOT NULL);
)sql";

class SqliteRecords final : public RecordStore {
 public:
  explicit SqliteRecords(sqlite3* db) : db_(db) {}
  ~SqliteRecords() override { sqlite3_close_v2(db_); }

  // Calls exec without taking mu_, so it has to finish before the store is handed to other
  // threads.
  Status init() {
    TRY_STATUS(exec("PRAGMA journal_mode=WAL"));
    TRY_STATUS(exec("PRAGMA synchronous=FULL"));
    // SQLite keeps this setting per connection, not in the database file, so it must be set at
    // each open for the REFERENCES clauses to be enforced.
    TRY_STATUS(exec("PRAGMA foreign_keys=ON"));
    // Wait up to five seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    return exec(kSchema);
  }

  // Inserts the account and returns it with the id the database chose; an id passed in is ignored.
  // A taken e-mail address or number comes back as a coded error, so the caller can tell it from a
  // database failure.
  Result<Account> createAccount(Account a) override {
    std::lock_guard lock(mu_);
    Stmt s(db_,
           "INSERT INTO accounts(number,email,password_hash,display_name,features,terms_version,minor,"
           "created_at) VALUES(?,?,?,?,?,?,?,?)");
    if (!s.ok()) return dbError("prepare");
    s.bind(1, a.number);
    if (a.email.empty()) {
      // NULL keeps the UNIQUE constraint out of the way of number-only accounts.
    } else {
      s.bind(2, a.email);
    }
    s.bind(3, a.passwordHash).bind(4, a.displayName).bind(5, joinFeatures(a.features));
    s.bind(6, a.termsVersion).bind(7, a.minor ? 1 : 0).bind(8, a.createdAt);
    int rc = s.step();
    if (rc == SQLITE_CONSTRAINT || sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) {
      std::string msg = sqlite3_errmsg(db_);
      // SQLite names the violated column in its message, as in "accounts.email", and that text is
      // what separates the two cases. Renaming the column means changing this search too.
      if (msg.find("email") != std::string::npos) {
        return fail(Error::coded(kCodeEmailTaken, "an account with this e-mail address exists"));
      }
      return fail(Error::coded("NUMBER_TAKEN", "account number taken"));
    }
    if (rc != SQLITE_DONE) return dbError("insert account");
    // The last row id belongs to the connection, so it is this account's only while mu_ is still
    // held from the insert.
    a.id = sqlite3_last_insert_rowid(db_);
    return a;
  }

  Result<std::optional<Account>> accountById(int64_t id) override {
    return oneAccount("id=?", [&](Stmt& s) { s.bind(1, id); });
  }
  Result<std::optional<Account>> accountByEmail(const std::string& email) override {
    return oneAccount("email=?", [&](Stmt& s) { s.bind(1, email); });
  }
  Result<std::optional<Account>> accountByNumber(int64_t number) override {
    return oneAccount("number=?", [&](Stmt& s) { s.bind(1, number); });
  }

  Result<std::vector<Account>> listAccounts() override {
    std::lock_guard lock(mu_);
    Stmt s(db_, (std::string(kAccountCols) + " ORDER BY id").c_str());
    if (!s.ok()) return dbError("prepare");
    std::vector<Account> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(readAccount(s));
    if (rc != SQLITE_DONE) return dbError("list accounts");
    return out;
  }

  Status setFeatures(int64_t id, const std::vector<std::string>& features) override {
    // Succeeds even when no account has this id, since run does not look at the number of changed
    // rows.
    return run("UPDATE accounts SET features=? WHERE id=?",
               [&](Stmt& s) { s.bind(1, joinFeatures(features)).bind(2, id); });
  }
  Status setDisplayName(int64_t id, const std::string& name) override {
    return run("UPDATE accounts SET display_name=? WHERE id=?", [&](Stmt& s) { s.bind(1, name).bind(2, id); });
  }

  // Deletes the account with its vaults, sessions and usage counts in one transaction, and returns
  // the blob keys its vaults held. After that no row names these blobs, so the returned list is
  // the caller's only record of them. An unknown id gives an empty list, not an error.
  Result<std::vector<std::string>> deleteAccount(int64_t id) override {
    std::lock_guard lock(mu_);
    TRY_STATUS(exec("BEGIN IMMEDIATE"));
    std::vector<std::string> keys;
    // The argument is built before the body runs, so dbErr has already copied the SQLite message
    // when ROLLBACK replaces it.
    auto undo = [&](Error e) {
      exec("ROLLBACK");
      return fail(std::move(e));
    };
    {
      Stmt s(db_, "SELECT blob_key FROM vaults WHERE account_id=?");
      s.bind(1, id);
      int rc;
      while ((rc = s.step()) == SQLITE_ROW) keys.push_back(s.text(0));
      if (rc != SQLITE_DONE) return undo(dbErr("list backups"));
    }
    // The rows that reference the account go first and the account last, so no step relies on the
    // cascades in the schema.
    for (const char* sql : {"DELETE FROM vaults WHERE account_id=?", "DELETE FROM sessions WHERE account_id=?",
                            "DELETE FROM ai_usage WHERE account_id=?", "DELETE FROM accounts WHERE id=?"}) {
      Stmt s(db_, sql);
      s.bind(1, id);
      if (s.step() != SQLITE_DONE) return undo(dbErr("delete account"));
    }
    TRY_STATUS(exec("COMMIT"));
    return keys;
  }

  Status createSession(const std::string& tokenHash, int64_t accountId, int64_t expiresAt) override {
    // A token hash already present breaks the primary key, and an unknown account id breaks the
    // foreign key; both come back as a write error.
    return run("INSERT INTO sessions(token_hash,account_id,expires_at) VALUES(?,?,?)",
               [&](Stmt& s) { s.bind(1, tokenHash).bind(2, accountId).bind(3, expiresAt); });
  }
  // An unknown token and an expired one both give an empty optional; an error means that the read
  // itself failed. A session ends exactly at expires_at: with 1000 stored, it is valid at 999 and
  // not at 1000. deleteExpiredSessions uses the opposite test, so it removes no session that is
  // still accepted here.
  Result<std::optional<int64_t>> sessionAccount(const std::string& tokenHash, int64_t now) override {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT account_id FROM sessions WHERE token_hash=? AND expires_at>?");
    s.bind(1, tokenHash).bind(2, now);
    int rc = s.step();
    if (rc == SQLITE_ROW) return std::optional<int64_t>(s.i64(0));
    if (rc != SQLITE_DONE) return dbError("read session");
    return std::optional<int64_t>();
  }
  Status deleteSession(const std::string& tokenHash) override {
    return run("DELETE FROM sessions WHERE token_hash=?", [&](Stmt& s) { s.bind(1, tokenHash); });
  }
  Status deleteExpiredSessions(int64_t now) override {
    return run("DELETE FROM sessions WHERE expires_at<=?", [&](Stmt& s) { s.bind(1, now); });
  }

  Result<std::vector<VaultRecord>> listVaults(int64_t accountId) override {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT name,size,version,updated_at,blob_key FROM vaults WHERE account_id=? ORDER BY name");
    s.bind(1, accountId);
    std::vector<VaultRecord> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(readVault(s));
    if (rc != SQLITE_DONE) return dbError("list backups");
    return out;
  }
  Result<std::optional<VaultRecord>> vault(int64_t accountId, const std::string& name) override {
    std::lock_guard lock(mu_);
    return vaultLocked(accountId, name);
  }

  // Replaces or creates a vault record if the caller knows its current version and the account
  // stays within quota. The version check, the quota sum and the write share one transaction, so
  // two writers holding the same version cannot both succeed. On failure the old row stays and
  // replacedBlob is untouched.
  Result<VaultRecord> commitVault(int64_t accountId, const std::string& name, int64_t ifMatch, int64_t size,
                                  const std::string& blobKey, int64_t quota, int64_t now,
                                  std::string* replacedBlob) override {
    std::lock_guard lock(mu_);
    TRY_STATUS(exec("BEGIN IMMEDIATE"));
    auto undo = [&](Error e) {
      exec("ROLLBACK");
      return fail(std::move(e));
    };
    auto cur = vaultLocked(accountId, name);
    if (!cur) return undo(cur.error());
    // A missing vault counts as version 0, so ifMatch 0 means "create". The first commit stores
    // version 1, and the next one must pass 1 and stores 2.
    int64_t current = *cur ? (*cur)->version : 0;
    if (ifMatch != current) {
      return undo(Error::coded(kCodeVersionConflict, "the backup is at version " + std::to_string(current) +
                                                         ", not " + std::to_string(ifMatch)));
    }
    int64_t others = 0;
    {
      // The vault's own old size is left out because the new one takes its place. With a quota of
      // 100 and 70 in other vaults, a size of 30 fits and 31 does not, whatever this vault held
      // before.
      Stmt s(db_, "SELECT COALESCE(SUM(size),0) FROM vaults WHERE account_id=? AND name<>?");
      s.bind(1, accountId).bind(2, name);
      if (s.step() != SQLITE_ROW) return undo(dbErr("sum sizes"));
      others = s.i64(0);
    }
    if (others + size > quota) return undo(Error::coded(kCodeQuotaExceeded, "the storage quota is used up"));
    VaultRecord r{name, size, current + 1, now, blobKey};
    {
      Stmt s(db_,
             "INSERT INTO vaults(account_id,name,size,version,updated_at,blob_key) VALUES(?,?,?,?,?,?) "
             "ON CONFLICT(account_id,name) DO UPDATE SET size=excluded.size,version=excluded.version,"
             "updated_at=excluded.updated_at,blob_key=excluded.blob_key");
      s.bind(1, accountId).bind(2, name).bind(3, size).bind(4, r.version).bind(5, now).bind(6, blobKey);
      if (s.step() != SQLITE_DONE) return undo(dbErr("record backup"));
    }
    if (auto c = exec("COMMIT"); !c) return undo(c.error());
    // Set only after COMMIT has succeeded, so the caller never receives the key of a blob that the
    // database still refers to through the old row. It is empty when the vault is new.
    if (replacedBlob) *replacedBlob = *cur ? (*cur)->blobKey : std::string();
    return r;
  }

  Result<std::vector<std::string>> allBlobKeys() override {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT blob_key FROM vaults");
    std::vector<std::string> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.text(0));
    if (rc != SQLITE_DONE) return dbError("list blobs");
    return out;
  }

  // Counts one call for the given day and returns true, or returns false and counts nothing when
  // the limit is reached. With a limit of 3, a count of 2 becomes 3 and passes, and the next call
  // is refused. A limit of 0 or less means no cap, but calls are still counted.
  Result<bool> takeAICall(int64_t accountId, int64_t day, int64_t limit) override {
    std::lock_guard lock(mu_);
    // IMMEDIATE takes the write lock before the count is read, so another connection cannot add a
    // call between the check and the update.
    TRY_STATUS(exec("BEGIN IMMEDIATE"));
    auto undo = [&](Error e) {
      exec("ROLLBACK");
      return fail(std::move(e));
    };
    auto used = aiCallsLocked(accountId, day);
    if (!used) return undo(used.error());
    if (limit > 0 && *used >= limit) {
      exec("ROLLBACK");
      return false;
    }
    Stmt s(db_,
           "INSERT INTO ai_usage(account_id,day,calls) VALUES(?,?,1) "
           "ON CONFLICT(account_id,day) DO UPDATE SET calls=calls+1");
    s.bind(1, accountId).bind(2, day);
    if (s.step() != SQLITE_DONE) return undo(dbErr("count AI call"));
    TRY_STATUS(exec("COMMIT"));
    return true;
  }
  Result<int64_t> aiCalls(int64_t accountId, int64_t day) override {
    std::lock_guard lock(mu_);
    return aiCallsLocked(accountId, day);
  }

  // Returns false, without an error, when the id is already in use; the existing room keeps its
  // owner and times. A new room counts as empty from now on, so it can expire even if nobody ever
  // enters.
  Result<bool> createRoom(const std::string& id, int64_t owner, int64_t now) override {
    std::lock_guard lock(mu_);
    Stmt s(db_, "INSERT OR IGNORE INTO rooms(id,owner,created_at,empty_since) VALUES(?,?,?,?)");
    s.bind(1, id).bind(2, owner).bind(3, now).bind(4, now);
    if (s.step() != SQLITE_DONE) return dbError("create room");
    // OR IGNORE ends in SQLITE_DONE either way, so only the change count shows whether a row was
    // added. It must be read before another write on the connection.
    return sqlite3_changes(db_) == 1;
  }
  Result<bool> roomExists(const std::string& id) override {
    std::lock_guard lock(mu_);
    Stmt s(db_, "SELECT 1 FROM rooms WHERE id=?");
    s.bind(1, id);
    int rc = s.step();
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return dbError("read room");
    return false;
  }
  Status setRoomEmptySince(const std::string& id, int64_t now) override {
    // Storing 0 takes the room out of reach of expireRooms, which considers only values above 0.
    return run("UPDATE rooms SET empty_since=? WHERE id=?", [&](Stmt& s) { s.bind(1, now).bind(2, id); });
  }
  // Removes the rooms empty since before the cutoff and returns their ids. With a cutoff of 1000,
  // a value of 999 goes, while 1000 and 0 stay.
  Result<std::vector<std::string>> expireRooms(int64_t cutoff) override {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids;
    {
      Stmt s(db_, "SELECT id FROM rooms WHERE empty_since>0 AND empty_since<?");
      s.bind(1, cutoff);
      int rc;
      while ((rc = s.step()) == SQLITE_ROW) ids.push_back(s.text(0));
      if (rc != SQLITE_DONE) return dbError("list rooms");
    }
    // The condition must match the SELECT above. As mu_ is held across both, no other call on this
    // store can change a room in between, and the ids returned are those deleted.
    Stmt d(db_, "DELETE FROM rooms WHERE empty_since>0 AND empty_since<?");
    d.bind(1, cutoff);
    if (d.step() != SQLITE_DONE) return dbError("expire rooms");
    return ids;
  }

 private:
  // readAccount reads these columns by position, so the two must change together. COALESCE turns
  // the NULL stored for an account without e-mail back into an empty string.
  static constexpr const char* kAccountCols =
      "SELECT id,number,COALESCE(email,''),password_hash,display_name,features,terms_version,minor,created_at "
      "FROM accounts";

  static Account readAccount(Stmt& s) {
    Account a;
    a.id = s.i64(0);
    a.number = s.i64(1);
    a.email = s.text(2);
    a.passwordHash = s.text(3);
    a.displayName = s.text(4);
    a.features = splitFeatures(s.text(5));
    a.termsVersion = s.text(6);
    a.minor = s.i64(7) != 0;
    a.createdAt = s.i64(8);
    return a;
  }
  // Both vault queries must select name, size, version, updated_at and blob_key in this order.
  static VaultRecord readVault(Stmt& s) { return VaultRecord{s.text(0), s.i64(1), s.i64(2), s.i64(3), s.text(4)}; }

  // Shared lookup behind the three account getters. The where text becomes part of the SQL, so it
  // must be a fixed string with the value supplied through bind. No match is a success with an
  // empty optional.
  template <class Bind>
  Result<std::optional<Account>> oneAccount(const char* where, Bind bind) {
    std::lock_guard lock(mu_);
    Stmt s(db_, (std::string(kAccountCols) + " WHERE " + where).c_str());
    if (!s.ok()) return dbError("prepare");
    bind(s);
    int rc = s.step();
    if (rc == SQLITE_ROW) return std::optional<Account>(readAccount(s));
    if (rc != SQLITE_DONE) return dbError("read account");
    return std::optional<Account>();
  }

  // The caller must hold mu_. The mutex is not recursive, so commitVault, which already holds it,
  // would block itself by calling vault() instead.
  Result<std::optional<VaultRecord>> vaultLocked(int64_t accountId, const std::string& name) {
    Stmt s(db_, "SELECT name,size,version,updated_at,blob_key FROM vaults WHERE account_id=? AND name=?");
    s.bind(1, accountId).bind(2, name);
    int rc = s.step();
    if (rc == SQLITE_ROW) return std::optional<VaultRecord>(readVault(s));
    if (rc != SQLITE_DONE) return dbError("read backup");
    return std::optional<VaultRecord>();
  }

  // The caller must hold mu_, as takeAICall does. A day without a row counts as 0 calls.
  Result<int64_t> aiCallsLocked(int64_t accountId, int64_t day) {
    Stmt s(db_, "SELECT calls FROM ai_usage WHERE account_id=? AND day=?");
    s.bind(1, accountId).bind(2, day);
    int rc = s.step();
    if (rc == SQLITE_ROW) return s.i64(0);
    if (rc != SQLITE_DONE) return dbError("read AI usage");
    return int64_t{0};
  }

  // Runs one statement that returns no rows, taking mu_ itself; it must not be called with the
  // lock held. A returned row would count as a failure, because only SQLITE_DONE is accepted.
  template <class Bind>
  Status run(const char* sql, Bind bind) {
    std::lock_guard lock(mu_);
    Stmt s(db_, sql);
    if (!s.ok()) return dbError("prepare");
    bind(s);
    if (s.step() != SQLITE_DONE) return dbError("write");
    return {};
  }

  // Takes no lock, because its callers run it in the middle of a transaction they already guard.
  // SQLite allocates the message, so it is copied and then freed.
  Status exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "unknown";
      sqlite3_free(err);
      return fail("database: " + m);
    }
    return {};
  }
  // Reads the connection's latest error, so it must be called before anything else uses db_.
  Error dbErr(const char* what) { return Error(std::string("database ") + what + ": " + sqlite3_errmsg(db_)); }
  std::unexpected<Error> dbError(const char* what) { return fail(dbErr(what)); }

  // Held over whole operations, not single calls: transactions, the last row id, the change count
  // and the error text all belong to the one connection, and calls from two threads must not mix.
  std::mutex mu_;
  sqlite3* db_;
};

}  // namespace

Result<std::unique_ptr<RecordStore>> openSqliteRecords(const std::filesystem::path& dir) {
  sqlite3* db = nullptr;
  auto path = (dir / "cloud.db").string();
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. Its message must be copied before the
    // handle is closed, and the handle is null only when there was no memory for it.
    std::string m = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return fail("open " + path + ": " + m);
  }
  // The store owns the connection from here on, so if init fails, its destructor closes it.
  auto store = std::make_unique<SqliteRecords>(db);
  TRY_STATUS(store->init());
  return std::unique_ptr<RecordStore>(std::move(store));
}

}  // namespace tavik::cloudsvc
