/*
 * Turns sign-in parameters into an AuthRequest, treating missing ones as "", and checks them in
 * order. The client and redirect URI come first: until both pass, the browser must not be sent to
 * that URI, so their errors are shown on the page. Later failures go back to the redirect URI as
 * OAuth error codes.
 */
#include "accounts/auth_request.hpp"

#include <map>
#include <regex>

#include "accounts/service.hpp"
#include "util/form.hpp"

namespace velmo::accounts {
namespace {

bool loopbackCallback(const std::string& uri) {
  // regex_match needs the whole string to match. Five digits at most keep stoi in range; "0" and
  // "70000" are refused.
  static const std::regex form(R"(http://127\.0\.0\.1:([0-9]{1,5})/callback)");
  std::smatch m;
  if (!std::regex_match(uri, m, form)) return false;
  int port = std::stoi(m[1]);
  return port >= 1 && port <= 65535;
}

bool s256Challenge(const std::string& challenge) {
  // 43 base64url characters, the unpadded length of a 32-byte SHA-256 digest.
  static const std::regex form("[A-Za-z0-9_-]{43}");
  return std::regex_match(challenge, form);
}

}  // namespace

AuthRequest authRequestFrom(const std::vector<std::pair<std::string, std::string>>& params) {
  auto get = [&](const char* name) { return util::formValue(params, name).value_or(""); };
  return {get("client_id"), get("redirect_uri"), get("response_type"), get("code_challenge"),
          get("code_challenge_method"), get("state")};
}

AuthCheck checkAuthRequest(const AuthRequest& r) {
  if (r.clientID != kClientID) return {AuthCheck::shown, "неизвестное приложение"};
  if (!loopbackCallback(r.redirectURI)) return {AuthCheck::shown, "недопустимый адрес возврата"};
  if (r.responseType != "code") return {AuthCheck::redirected, "unsupported_response_type"};
  if (r.challengeMethod != "S256" || !s256Challenge(r.challenge)) return {AuthCheck::redirected, "invalid_request"};
  if (r.state.size() > 512) return {AuthCheck::redirected, "invalid_request"};
  return {};
}

std::string redirectWith(const AuthRequest& request, std::vector<std::pair<std::string, std::string>> params) {
  // The map sorts the parameters and, with duplicate names, keeps the first; any passed "state"
  // gives way to the request's own state.
  std::map<std::string, std::string> query(params.begin(), params.end());
  if (!request.state.empty()) query["state"] = request.state;
  return request.redirectURI + "?" + util::formEncode(query);
}

}  // namespace velmo::accounts
