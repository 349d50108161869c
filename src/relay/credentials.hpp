#pragma once
// Time-limited TURN credentials: the user name is the moment the credential expires, in
// decimal Unix seconds; the password is the Base64 of HMAC-SHA1 over that name, keyed with
// the secret the rendezvous server shares with its relay. The relay needs no list of users:
// it recomputes the password from the name.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velmo::relay {

struct Credential {
  std::string Username;
  std::string Password;
};

// A credential that expires after lifetime from now.
util::Result<Credential> Credentials(std::string_view secret, std::chrono::seconds lifetime);

// The credential for the given expiry.
util::Result<Credential> CredentialUntil(std::string_view secret, std::chrono::sys_seconds expiry);

// Decides on the user name of each authenticated request.
class CredentialCheck {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit CredentialCheck(std::string secret, Clock now = std::chrono::system_clock::now);

  // The long-term key (MD5 of "user:realm:password", raw bytes) that the request's integrity
  // is checked with, or nullopt when the name is not a number or its time has passed.
  std::optional<std::string> LongTermKey(std::string_view username, std::string_view realm) const;

 private:
  std::string secret_;
  Clock now_;
};

}  // namespace velmo::relay
