/*
 * RunAdmin serves the account-administration commands against the SQLite account store. It first
 * checks that exactly one command was given, then opens the store. Listing and removal need
 * nothing more. Adding an account or setting a password first checks the e-mail, then reads one
 * line from the input with echo off and hashes it with HashPassword before the store call. E-mails
 * are lowercased before every store call, so stored addresses and look-ups agree. The result is
 * the exit code: 0 done, 1 failed, 2 a wrong request.
 */
#include "accounts/admin.hpp"

#include <istream>
#include <ostream>

#include "accounts/echo_off.hpp"
#include "accounts/password.hpp"
#include "accounts/sqlite_store.hpp"

namespace velmo::accounts {
namespace {

constexpr std::size_t kMinPassword = 8;

// ASCII lowercasing. The cast to unsigned char keeps bytes above 127 from reaching std::tolower as
// negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One line of the standard input, without its line end.
util::Result<std::string> readPassword(std::istream& in, std::ostream& err, int inFd) {
  EchoOff quiet(inFd);  // before the prompt, so that nothing typed on seeing it shows
  err << "пароль (одна строка со стандартного ввода): " << std::flush;
  std::string line;
  if (!std::getline(in, line)) return util::fail("пароль не прочитан");
  // Drops the '\r' left by input with CRLF line ends, so it does not become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The minimum counts bytes, not letters: four two-byte UTF-8 letters make 8 and pass.
  if (line.size() < kMinPassword) return util::fail("пароль короче 8 символов");
  return line;
}

// A rough check only: the first '@' may not start the address, something must follow it, and no
// whitespace is allowed anywhere. "a@b" passes; "@b", "a@" and "a b@c" fail.
bool plausibleEmail(const std::string& email) {
  auto at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

int RunAdmin(const AdminRequest& r, std::istream& in, std::ostream& out, std::ostream& err, int inFd) {
  // Each non-empty field or true flag adds 1. For example, -account-add together with
  // -account-list gives 2, which is refused.
  int commands = !r.add.empty() + !r.remove.empty() + !r.password.empty() + r.list;
  if (commands != 1) {
    err << "velmo: -accounts: нужна ровно одна из команд -account-add, -account-list, -account-remove, "
           "-account-password\n";
    return 2;
  }
  if (!r.add.empty() && r.team.empty()) {
    err << "velmo: -account-add: нужен -team\n";
    return 2;
  }
  auto store = OpenSQLiteStore(r.file);
  if (!store) {
    err << "velmo: " << store.error().message << '\n';
    return 1;
  }
  auto failed = [&](const std::string& message) {
    err << "velmo: " << message << '\n';
    return 1;
  };

  if (r.list) {
    auto accounts = (*store)->ListAccounts();
    if (!accounts) return failed(accounts.error().message);
    for (const Account& a : *accounts) out << a.email << '\t' << a.team << '\t' << a.role << '\n';
    return 0;
  }
  if (!r.remove.empty()) {
    // Looked up lowercased, the same way add stores it; a false result means no such account.
    auto removed = (*store)->RemoveAccount(lower(r.remove));
    if (!removed) return failed(removed.error().message);
    if (!*removed) return failed("нет учётной записи " + r.remove);
    out << "учётная запись удалена: " << lower(r.remove) << '\n';
    return 0;
  }

  std::string email = lower(!r.add.empty() ? r.add : r.password);
  if (!plausibleEmail(email)) {
    err << "velmo: неверный адрес электронной почты: " << email << '\n';
    return 2;
  }
  auto password = readPassword(in, err, inFd);
  // Ends the prompt's line, because the typed line end may not show while echo is off.
  err << '\n';
  if (!password) return failed(password.error().message);
  auto hash = HashPassword(*password);
  if (!hash) return failed(hash.error().message);

  if (!r.add.empty()) {
    // An empty role becomes "member"; the team was required above.
    Account account{.email = email, .team = r.team, .role = r.role.empty() ? "member" : r.role, .passwordHash = *hash};
    if (auto st = (*store)->AddAccount(account); !st) return failed(st.error().message);
    out << "учётная запись добавлена: " << email << " (команда " << account.team << ", роль " << account.role << ")\n";
    return 0;
  }
  auto changed = (*store)->SetPassword(email, *hash);
  if (!changed) return failed(changed.error().message);
  if (!*changed) return failed("нет учётной записи " + email);
  out << "пароль изменён, входы завершены: " << email << '\n';
  return 0;
}

}  // namespace velmo::accounts
