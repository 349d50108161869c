#pragma once
// Administration of the account service's file from the command line: add, list and remove
// accounts, set a password. Passwords come from the standard input, never from arguments
// (which other users of the machine can see).

#include <iosfwd>
#include <string>

namespace velmo::accounts {

struct AdminRequest {
  std::string file;
  std::string add;       // e-mail of a new account
  std::string remove;    // e-mail of the account to remove
  std::string password;  // e-mail of the account whose password is set anew
  bool list = false;
  std::string team;      // with add
  std::string role;      // with add; "member" when empty
};

// The process's exit code: 0 done, 1 failed, 2 a wrong request. inFd is the descriptor `in`
// reads from; when it is a terminal, the password does not show as it is typed.
int RunAdmin(const AdminRequest& request, std::istream& in, std::ostream& out, std::ostream& err, int inFd = -1);

}  // namespace velmo::accounts
