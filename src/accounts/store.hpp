#pragma once
// What the account service keeps: accounts, pending authorisation codes, sign-ins with their
// tokens, the teams' address books and session reports. Tokens and codes are kept only as
// hashes. An interface, so that servers that are scaled out can share a database; the
// embedded SQLite file is the default (sqlite_store.hpp). Times are Unix seconds. Every
// method may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace velmo::accounts {

struct Account {
  std::int64_t id = 0;
  std::string email;  // lower case
  std::string team;
  std::string role;
  std::string passwordHash;  // Argon2id, encoded with its parameters and salt
};

// An issued authorisation code, bound to what the client said when it asked.
struct CodeGrant {
  std::int64_t accountID = 0;
  std::string clientID;
  std::string redirectURI;
  std::string challenge;
  std::int64_t expires = 0;
  std::int64_t uses = 0;      // counting the use that returned it: more than 1 is a replay
  std::int64_t signInID = 0;  // the sign-in its first use started; 0 when none (yet)
};

enum class RefreshState { unknown, fresh, used };

struct RefreshUse {
  RefreshState state = RefreshState::unknown;
  std::int64_t signInID = 0;
  std::int64_t accountID = 0;
};

struct ComputerRecord {
  std::string connID;
  std::string deviceKey;
  std::string name;
  std::string group;
};

struct SessionRecord {
  std::int64_t accountID = 0;
  std::string team;
  std::string peer;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  bool control = false;
  bool clipboard = false;
  bool files = false;
  bool relayed = false;
  std::string reason;
  std::int64_t received = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Fails with "учётная запись уже существует" when the e-mail is taken.
  virtual util::Status AddAccount(const Account& account) = 0;
  virtual util::Result<std::optional<Account>> FindAccount(const std::string& email) = 0;
  virtual util::Result<std::vector<Account>> ListAccounts() = 0;
  // Both end every sign-in of the account; false when there is no such account.
  virtual util::Result<bool> RemoveAccount(const std::string& email) = 0;
  virtual util::Result<bool> SetPassword(const std::string& email, const std::string& passwordHash) = 0;

  virtual util::Status PutCode(const std::string& codeHash, const CodeGrant& grant) = 0;
  // The grant, its uses counted in the same step, so a code works once and its replay is
  // seen until it expires.
  virtual util::Result<std::optional<CodeGrant>> TakeCode(const std::string& codeHash) = 0;
  // Records the sign-in a code started, which ends if the code comes again.
  virtual util::Status BindCode(const std::string& codeHash, std::int64_t signInID) = 0;

  // A sign-in groups the tokens that descend from one authorisation code.
  virtual util::Result<std::int64_t> StartSignIn(std::int64_t accountID, std::int64_t now) = 0;
  virtual util::Status RevokeSignIn(std::int64_t signInID) = 0;
  virtual util::Status PutRefresh(const std::string& tokenHash, std::int64_t signInID, std::int64_t expires) = 0;
  // Marks the token used in the same step; an expired token or one of a revoked sign-in is
  // unknown.
  virtual util::Result<RefreshUse> UseRefresh(const std::string& tokenHash, std::int64_t now) = 0;
  virtual util::Status PutAccess(const std::string& tokenHash, std::int64_t signInID, std::int64_t expires) = 0;
  // The account of an unexpired access token of a live sign-in.
  virtual util::Result<std::optional<Account>> CheckAccess(const std::string& tokenHash, std::int64_t now) = 0;

  // Adds the computer to the team's address book, or updates the entry with the same ID;
  // false (and nothing stored) when the book already holds `limit` other computers.
  virtual util::Result<bool> PutComputer(const std::string& team, const ComputerRecord& computer,
                                         std::int64_t limit) = 0;
  // At most `limit` entries of the team's address book, by group, name and ID.
  virtual util::Result<std::vector<ComputerRecord>> ListComputers(const std::string& team, std::int64_t limit) = 0;

  // Adds the report and forgets the team's oldest beyond the newest `keep`.
  virtual util::Status AddSession(const SessionRecord& session, std::int64_t keep) = 0;

  // Forgets expired codes and tokens.
  virtual util::Status Sweep(std::int64_t now) = 0;
};

}  // namespace velmo::accounts
