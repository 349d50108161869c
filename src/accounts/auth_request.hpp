#pragma once
// The parameters of a sign-in request (the query of "/authorize", or the hidden fields of
// its form) and what may be done with them. Only the desktop client, the code flow, S256
// challenges and loopback redirect URIs (http://127.0.0.1:PORT/callback, any port) pass.

#include <string>
#include <utility>
#include <vector>

namespace velmo::accounts {

struct AuthRequest {
  std::string clientID;
  std::string redirectURI;
  std::string responseType;
  std::string challenge;
  std::string challengeMethod;
  std::string state;
};

AuthRequest authRequestFrom(const std::vector<std::pair<std::string, std::string>>& params);

struct AuthCheck {
  enum Kind { ok, shown, redirected } kind = ok;
  // shown: the page's explanation (the client or its redirect URI cannot be trusted, so the
  // browser is not sent there); redirected: the OAuth error code for the redirect URI.
  std::string error;
};

AuthCheck checkAuthRequest(const AuthRequest& request);

// redirect URI + "?" + the parameters with the state (the state is left out when empty).
std::string redirectWith(const AuthRequest& request, std::vector<std::pair<std::string, std::string>> params);

}  // namespace velmo::accounts
