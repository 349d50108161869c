/*
 * Implements Store on a single SQLite connection. Every public method takes mu_, prepares its
 * statements through the Statement wrapper and turns SQLite failures into util errors.
 * OpenSQLiteStore creates the file owner-only, opens it and sets busy timeout, WAL journal,
 * foreign keys and synchronous mode; migrate then brings the schema up to the number of
 * kMigrations entries. Codes and tokens are looked up by the hash strings callers pass in. Refresh
 * use runs inside an immediate transaction, and Sweep deletes expired codes and tokens, then the
 * sign-ins that no token refers to.
 */
#include "accounts/sqlite_store.hpp"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <mutex>
#include <span>

namespace velmo::accounts {
namespace {

// Each entry brings the schema from version i to i + 1; the file's user_version says how
// many have been applied. Entries are only ever appended.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE accounts(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  team TEXT NOT NULL,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL);
CREATE TABLE codes(
  hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  challenge TEXT NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE sign_ins(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  started INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE refresh_tokens(
  hash TEXT PRIMARY KEY,
  sign_in_id INTEGER NOT NULL REFERENCES sign_ins(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE access_tokens(
  hash TEXT PRIMARY KEY,
  sign_in_id INTEGER NOT NULL REFERENCES sign_ins(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE INDEX refresh_tokens_sign_in ON refresh_tokens(sign_in_id);
CREATE INDEX access_tokens_sign_in ON access_tokens(sign_in_id);
CREATE TABLE computers(
  team TEXT NOT NULL,
  conn_id TEXT NOT NULL,
  device_key TEXT NOT NULL,
  name TEXT NOT NULL,
  grp TEXT NOT NULL,
  PRIMARY KEY(team, conn_id));
CREATE TABLE sessions(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  team TEXT NOT NULL,
  peer TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER NOT NULL,
  control INTEGER NOT NULL,
  clipboard INTEGER NOT NULL,
  files INTEGER NOT NULL,
  relayed INTEGER NOT NULL,
  reason TEXT NOT NULL,
  received INTEGER NOT NULL);
CREATE INDEX sessions_team ON sessions(team, ended);
)sql",
    // A code is kept, marked, until it expires, so that its second use is seen.
    R"sql(
ALTER TABLE codes ADD COLUMN uses INTEGER NOT NULL DEFAULT 0;
ALTER TABLE codes ADD COLUMN sign_in_id INTEGER NOT NULL DEFAULT 0;
)sql",
};

// One prepared statement, reset for the next use when it goes.
class Statement {
 public:
  // A prepare error is kept in rc_ rather than thrown; every later bind and step then does
  // nothing, and status() reports it.
  Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // This also covers a failed prepare, since finalizing a null statement does nothing.
  ~Statement() { sqlite3_finalize(stmt_); }
  // Not copyable: two copies would finalize the same handle.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(const std::string& v) {
    // Parameters are numbered from 1 in call order, so binds must follow the order of the ? marks.
    // SQLITE_TRANSIENT makes SQLite copy the text, so v need not outlive the statement.
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(std::int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, ++index_, v);
    return *this;
  }
  // Booleans are stored as the integers 0 and 1.
  Statement& bind(bool v) { return bind(static_cast<std::int64_t>(v ? 1 : 0)); }

  // true while there is a row; an error ends the steps and shows in status().
  bool step() {
    // Steps only from OK or ROW. After DONE or an error it returns false without calling SQLite
    // again, so a drained or failed statement is never stepped.
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return false;
    int rc = sqlite3_step(stmt_);
    rc_ = rc == SQLITE_ROW ? SQLITE_ROW : rc == SQLITE_DONE ? SQLITE_DONE : rc;
    return rc == SQLITE_ROW;
  }
  util::Status status() const {
    // DONE and ROW count as success alongside OK; anything else, such as SQLITE_CONSTRAINT,
    // becomes a failure carrying SQLite's message.
    if (rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE) return {};
    return util::fail(std::string("accounts: sqlite: ") + sqlite3_errmsg(db_));
  }
  int code() const { return rc_; }
  // For statements that return no rows: one step, then its status.
  util::Status run() {
    step();
    return status();
  }

  std::string text(int column) const {
    // A NULL column gives a null pointer and so an empty string. The length comes from
    // sqlite3_column_bytes, so embedded zero bytes are kept.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  // A NULL column reads as 0.
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  int index_ = 0;
};

// Columns in the order accountAt reads them, 0 to 4; every account query selects them through the
// alias a.
constexpr const char* kAccountColumns = "a.id, a.email, a.team, a.role, a.password_hash";

// The statement must be on a row that was selected with kAccountColumns.
Account accountAt(const Statement& s) {
  return {.id = s.integer(0), .email = s.text(1), .team = s.text(2), .role = s.text(3), .passwordHash = s.text(4)};
}

class SQLiteStore final : public Store {
 public:
  // Takes ownership of the open handle.
  explicit SQLiteStore(sqlite3* db) : db_(db) {}
  // sqlite3_close_v2 defers the close until any unfinalized statements are gone.
  ~SQLiteStore() override { sqlite3_close_v2(db_); }

  util::Status exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = std::string("accounts: sqlite: ") + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return util::fail(text);
  }

  util::Status migrate() {
    std::lock_guard lock(mu_);
    // Yields one row; a fresh file reads 0.
    Statement version(db_, "PRAGMA user_version");
    if (!version.step()) return version.status();
    std::int64_t have = version.integer(0);
    std::int64_t known = std::size(kMigrations);
    // A schema newer than this build knows is refused rather than used.
    if (have > known)
      return util::fail("accounts: файл создан более новой версией программы (схема " + std::to_string(have) + ")");
    // Example: a file at version 1 with two entries known runs only entry 1 and ends at version 2;
    // a fresh file runs both.
    for (std::int64_t i = have; i < known; ++i) {
      // Each migration commits together with its version bump. BEGIN IMMEDIATE takes the write
      // lock before any change, and a failure at any step rolls back both.
      if (auto st = exec("BEGIN IMMEDIATE"); !st) return st;
      auto st = exec(kMigrations[i]);
      if (st) st = exec(("PRAGMA user_version = " + std::to_string(i + 1)).c_str());
      if (st) st = exec("COMMIT");
      if (!st) {
        (void)exec("ROLLBACK");
        return st;
      }
    }
    return {};
  }

  util::Status AddAccount(const Account& a) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "INSERT INTO accounts(email, team, role, password_hash) VALUES(?, ?, ?, ?)");
    s.bind(a.email).bind(a.team).bind(a.role).bind(a.passwordHash);
    s.step();
    // A duplicate e-mail violates email's UNIQUE constraint, and step leaves SQLITE_CONSTRAINT in
    // code(), which is reported as an existing account.
    if (s.code() == SQLITE_CONSTRAINT) return util::fail("учётная запись уже существует: " + a.email);
    return s.status();
  }

  util::Result<std::optional<Account>> FindAccount(const std::string& email) override {
    std::lock_guard lock(mu_);
    // Email is UNIQUE, so at most one row matches and only the first step is needed.
    Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM accounts a WHERE a.email = ?").c_str());
    s.bind(email);
    if (s.step()) return accountAt(s);
    // No row can mean either no account or an error; status() tells them apart.
    if (auto st = s.status(); !st) return std::unexpected(st.error());
    return std::nullopt;
  }

  util::Result<std::vector<Account>> ListAccounts() override {
    std::lock_guard lock(mu_);
    // Ordered by team, then e-mail.
    Statement s(db_, (std::string("SELECT ") + kAccountColumns + " FROM accounts a ORDER BY a.team, a.email").c_str());
    std::vector<Account> out;
    while (s.step()) out.push_back(accountAt(s));
    if (auto st = s.status(); !st) return std::unexpected(st.error());
    return out;
  }

  util::Result<bool> RemoveAccount(const std::string& email) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "DELETE FROM accounts WHERE email = ?");
    s.bind(email);
    if (auto st = s.run(); !st) return std::unexpected(st.error());
    // With foreign_keys on, the delete cascades to the account's codes and sign-ins and from those
    // to their tokens; session rows have no foreign key and stay. The result tells whether any row
    // matched.
    return sqlite3_changes(db_) > 0;
  }

  util::Result<bool> SetPassword(const std::string& email, const std::string& hash) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "UPDATE accounts SET password_hash = ? WHERE email = ?");
    s.bind(hash).bind(email);
    if (auto st = s.run(); !st) return std::unexpected(st.error());
    // false when no account has this e-mail; no sign-ins are touched then.
    if (sqlite3_changes(db_) == 0) return false;
    // A new password ends every sign-in made with the old one.
    Statement revoke(db_,
                     "UPDATE sign_ins SET revoked = 1 WHERE account_id = (SELECT id FROM accounts WHERE email = ?)");
    revoke.bind(email);
    if (auto st = revoke.run(); !st) return std::unexpected(st.error());
    return true;
  }

  util::Status PutCode(const std::string& codeHash, const CodeGrant& g) override {
    std::lock_guard lock(mu_);
    Statement s(db_,
                "INSERT INTO codes(hash, account_id, client_id, redirect_uri, challenge, expires) VALUES(?, ?, ?, ?, ?, ?)");
    // uses and sign_in_id take their defaults of 0.
    s.bind(codeHash).bind(g.accountID).bind(g.clientID).bind(g.redirectURI).bind(g.challenge).bind(g.expires);
    return s.run();
  }

  // Counts each presentation in the same statement that reads the row, so the first taker sees
  // uses 1 and any later one sees 2 or more. The row is not deleted, and expiry is not checked
  // here: expires goes back to the caller.
  util::Result<std::optional<CodeGrant>> TakeCode(const std::string& codeHash) override {
    std::lock_guard lock(mu_);
    Statement s(db_,
                "UPDATE codes SET uses = uses + 1 WHERE hash = ? "
                "RETURNING account_id, client_id, redirect_uri, challenge, expires, uses, sign_in_id");
    s.bind(codeHash);
    std::optional<CodeGrant> grant;
    if (s.step())
      grant = CodeGrant{.accountID = s.integer(0), .clientID = s.text(1), .redirectURI = s.text(2),
                        .challenge = s.text(3), .expires = s.integer(4), .uses = s.integer(5),
                        .signInID = s.integer(6)};
    // Drains the statement to DONE before status() is checked; hash is the primary key, so no
    // second row is expected.
    while (s.step()) {
    }
    if (auto st = s.status(); !st) return std::unexpected(st.error());
    return grant;
  }

  // Records which sign-in a code produced, so a later use of the same code, seen by its uses
  // count, can be tied to that sign-in.
  util::Status BindCode(const std::string& codeHash, std::int64_t signInID) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "UPDATE codes SET sign_in_id = ? WHERE hash = ?");
    s.bind(signInID).bind(codeHash);
    return s.run();
  }

  // revoked takes its default of 0.
  util::Result<std::int64_t> StartSignIn(std::int64_t accountID, std::int64_t now) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "INSERT INTO sign_ins(account_id, started) VALUES(?, ?)");
    s.bind(accountID).bind(now);
    if (auto st = s.run(); !st) return std::unexpected(st.error());
    // The new row's id on this connection; holding mu_ keeps another insert from coming between
    // the insert and this read.
    return sqlite3_last_insert_rowid(db_);
  }

  // Marks the sign-in revoked, which stops its refresh tokens and access tokens from passing the
  // revoked = 0 checks, and deletes its access tokens at once. Refresh rows stay until Sweep
  // removes them after they expire.
  util::Status RevokeSignIn(std::int64_t signInID) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "UPDATE sign_ins SET revoked = 1 WHERE id = ?");
    s.bind(signInID);
    if (auto st = s.run(); !st) return st;
    Statement drop(db_, "DELETE FROM access_tokens WHERE sign_in_id = ?");
    drop.bind(signInID);
    return drop.run();
  }

  util::Status PutRefresh(const std::string& tokenHash, std::int64_t signInID, std::int64_t expires) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "INSERT INTO refresh_tokens(hash, sign_in_id, expires) VALUES(?, ?, ?)");
    s.bind(tokenHash).bind(signInID).bind(expires);
    return s.run();
  }

  util::Result<RefreshUse> UseRefresh(const std::string& tokenHash, std::int64_t now) override {
    std::lock_guard lock(mu_);
    // One transaction, so two servers sharing the file cannot both see the token fresh.
    if (auto st = exec("BEGIN IMMEDIATE"); !st) return std::unexpected(st.error());
    auto use = useRefreshLocked(tokenHash, now);
    // Commits only on success. After a failed lookup the rollback's own error is dropped, and the
    // lookup's error is returned.
    if (auto st = exec(use ? "COMMIT" : "ROLLBACK"); !st && use) return std::unexpected(st.error());
    return use;
  }

  // Must run inside the transaction that UseRefresh opens, with mu_ held.
  util::Result<RefreshUse> useRefreshLocked(const std::string& tokenHash, std::int64_t now) {
    Statement find(db_,
                   "SELECT r.used, r.sign_in_id, i.account_id FROM refresh_tokens r JOIN sign_ins i ON "
                   "i.id = r.sign_in_id WHERE r.hash = ? AND r.expires > ? AND i.revoked = 0");
    find.bind(tokenHash).bind(now);
    if (!find.step()) {
      if (auto st = find.status(); !st) return std::unexpected(st.error());
      // An unknown token, an expired one and one from a revoked sign-in all give the same
      // default-constructed RefreshUse.
      return RefreshUse{};
    }
    // A fresh token is marked used here, inside the transaction, so the next presentation of the
    // same token reads as used. The sign-in and account ids go back with the state.
    RefreshUse use{find.integer(0) != 0 ? RefreshState::used : RefreshState::fresh, find.integer(1), find.integer(2)};
    if (use.state == RefreshState::fresh) {
      Statement mark(db_, "UPDATE refresh_tokens SET used = 1 WHERE hash = ?");
      mark.bind(tokenHash);
      if (auto st = mark.run(); !st) return std::unexpected(st.error());
    }
    return use;
  }

  util::Status PutAccess(const std::string& tokenHash, std::int64_t signInID, std::int64_t expires) override {
    std::lock_guard lock(mu_);
    Statement s(db_, "INSERT INTO access_tokens(hash, sign_in_id, expires) VALUES(?, ?, ?)");
    s.bind(tokenHash).bind(signInID).bind(expires);
    return s.run();
  }

  // Token, sign-in and account are joined in one query, so an expired token (expires <= now), a
  // revoked sign-in or a deleted account all yield no row.
  util::Result<std::optional<Account>> CheckAccess(const std::string& tokenHash, std::int64_t now) override {
    std::lock_guard lock(mu_);
    Statement s(db_, (std::string("SELECT ") + kAccountColumns +
                      " FROM access_tokens t JOIN sign_ins i ON i.id = t.sign_in_id JOIN accounts a ON a.id = "
                      "i.account_id WHERE t.hash = ? AND t.expires > ? AND i.revoked = 0")
                         .c_str());
    s.bind(tokenHash).bind(now);
    if (s.step()) return accountAt(s);
    if (auto st = s.status(); !st) return std::unexpected(st.error());
    return std::nullopt;
  }

  // Inserts only while the team has fewer than limit rows, but an existing conn_id is always
  // updated in place. Example: with limit 2000 and 2000 rows, a new conn_id changes nothing and
  // returns false, while a known one is updated and returns true. The WHERE clause also lets
  // SQLite parse ON CONFLICT after a SELECT.
  util::Result<bool> PutComputer(const std::string& team, const ComputerRecord& c, std::int64_t limit) override {
    std::lock_guard lock(mu_);
    Statement s(db_,
                "INSERT INTO computers(team, conn_id, device_key, name, grp) SELECT ?1, ?2, ?3, ?4, ?5 "
                "WHERE (SELECT count(*) FROM computers WHERE team = ?1) < ?6 "
                "OR EXISTS (SELECT 1 FROM computers WHERE team = ?1 AND conn_id = ?2) "
                "ON CONFLICT(team, conn_id) DO UPDATE SET device_key = excluded.device_key, name = excluded.name, "
                "grp = excluded.grp");
    // Bound as ?1 to ?6 in order; the numbered parameters let team and conn_id appear more than
    // once in the SQL.
    s.bind(team).bind(c.connID).bind(c.deviceKey).bind(c.name).bind(c.group).bind(limit);
    if (auto st = s.run(); !st) return std::unexpected(st.error());
    // An upsert that updates counts as one change, just like an insert.
    return sqlite3_changes(db_) > 0;
  }

  util::Result<std::vector<ComputerRecord>> ListComputers(const std::string& team, std::int64_t limit) override {
    std::lock_guard lock(mu_);
    Statement s(db_,
                "SELECT conn_id, device_key, name, grp FROM computers WHERE team = ? ORDER BY grp, name, conn_id LIMIT ?");
    s.bind(team).bind(limit);
    std::vector<ComputerRecord> out;
    while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
    if (auto st = s.status(); !st) return std::unexpected(st.error());
    return out;
  }

  util::Status AddSession(const SessionRecord& r, std::int64_t keep) override {
    std::lock_guard lock(mu_);
    Statement s(db_,
                "INSERT INTO sessions(account_id, team, peer, started, ended, control, clipboard, files, relayed, "
                "reason, received) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(r.accountID).bind(r.team).bind(r.peer).bind(r.started).bind(r.ended).bind(r.control).bind(r.clipboard);
    s.bind(r.files).bind(r.relayed).bind(r.reason).bind(r.received);
    if (auto st = s.run(); !st) return st;
    // Keeps the team's newest keep rows by id: the subquery finds the id keep places below the
    // newest, and everything at or below it goes. Example: keep 3 with ids 1 to 5 gives OFFSET 3,
    // which finds id 2, so ids 1 and 2 go. With keep rows or fewer, the subquery is NULL and
    // nothing is deleted.
    Statement trim(db_,
                   "DELETE FROM sessions WHERE team = ?1 AND id <= "
                   "(SELECT id FROM sessions WHERE team = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
    trim.bind(r.team).bind(keep);
    return trim.run();
  }

  util::Status Sweep(std::int64_t now) override {
    std::lock_guard lock(mu_);
    // The sign-in delete runs last so that it sees the token deletions above; a sign-in that any
    // refresh or access token still points to stays. The statements run one by one, and the first
    // failure stops the sweep.
    for (const char* sql : {"DELETE FROM codes WHERE expires <= ?", "DELETE FROM access_tokens WHERE expires <= ?",
                            "DELETE FROM refresh_tokens WHERE expires <= ?",
                            "DELETE FROM sign_ins WHERE id NOT IN (SELECT sign_in_id FROM refresh_tokens) AND "
                            "id NOT IN (SELECT sign_in_id FROM access_tokens) AND started <= ?"}) {
      Statement s(db_, sql);
      s.bind(now);
      if (auto st = s.run(); !st) return st;
    }
    return {};
  }

 private:
  sqlite3* db_;
  std::mutex mu_;  // one statement at a time on the one connection
};

}  // namespace

util::Result<std::shared_ptr<Store>> OpenSQLiteStore(const std::string& path) {
  // SQLite's names for a database in memory have no file to protect.
  const bool inMemory = path.empty() || path == ":memory:";
#ifndef _WIN32
  // Password hashes and token hashes: for the owner's eyes only, from the file's first moment
  // (SQLite gives its journal files the database file's mode).
  if (!inMemory) {
    // O_EXCL creates the file only when it is absent, with mode 0600 less the umask. When the file
    // already exists the open fails, that failure is ignored, and SQLite opens the file as it is.
    if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  }
#endif
  sqlite3* db = nullptr;
  // FULLMUTEX puts this connection in SQLite's serialized mode, on top of mu_.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // On failure db may still be set, and then it gives SQLite's message; otherwise the result
    // code's generic text is used. Closing a null handle does nothing.
    std::string text = "accounts: " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return util::fail(text);
  }
  // From here on the store owns db, so every early return closes it through the destructor.
  auto store = std::make_shared<SQLiteStore>(db);
  // A file made by an older version, or by someone else, is tightened too.
  std::error_code ec;
  if (!inMemory) {
    // Errors go into ec and are ignored, so opening carries on where the permissions cannot be
    // changed.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
  }
  // busy_timeout waits up to 5 seconds for another connection's lock instead of failing at once,
  // and WAL lets readers go on during a write. foreign_keys enables the ON DELETE CASCADE clauses,
  // which SQLite does not enforce without it. synchronous NORMAL is the usual pairing with WAL.
  for (const char* pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON",
                             "PRAGMA synchronous = NORMAL"})
    if (auto st = store->exec(pragma); !st) return util::fail(path + ": " + st.error().message);
  if (auto st = store->migrate(); !st) return std::unexpected(st.error());
  return std::shared_ptr<Store>(std::move(store));
}

}  // namespace velmo::accounts
