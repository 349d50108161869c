#pragma once
// The sign-in form's guard against other sites. The browser keeps a random nonce in a
// cookie; the form carries the server's signature of that nonce (HMAC-SHA256 under a key
// made when the service starts). A site that manages to plant a cookie of its own still
// cannot make the form value that goes with it. Served over TLS, the cookie has the
// "__Host-" prefix and Secure, so that no other origin, not even a neighbouring subdomain or
// plain HTTP, can set it.

#include <array>
#include <string>

#include "signal/server.hpp"

namespace velmo::accounts {

class CsrfGuard {
 public:
  explicit CsrfGuard(bool overTLS);

  struct Issued {
    std::string setCookie;  // the Set-Cookie header's value
    std::string formValue;  // the form's hidden "csrf" field
  };
  Issued Issue() const;

  // Whether the form's value is the signature of the request's cookie.
  bool Check(const signal::HttpRequest& req, const std::string& formValue) const;

 private:
  std::string sign(const std::string& nonce) const;

  std::array<unsigned char, 32> key_{};
  std::string cookieName_;
  std::string cookieAttributes_;
};

}  // namespace velmo::accounts
