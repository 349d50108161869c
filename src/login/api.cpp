// The account API: identity, the team's address book and session reports, each one HTTP
// request with the bearer access token.

#include <nlohmann/json.hpp>

#include <cctype>

#include "login/http_client.hpp"
#include "login/login.hpp"

namespace velmo::login {
namespace {

using nlohmann::json;

// Every account call goes through here. The bearer header is always sent, and a body, when given,
// goes with a JSON content type; a null body sends none. The transport result is passed back
// unchanged, so a non-200 status is still success at this level and each caller checks it.
util::Result<HttpResponse> call(std::stop_token stop, const std::string& method, const std::string& url,
                                const std::string& token, const std::string* body) {
  HttpRequest request{.method = method, .url = url, .headers = {{"Authorization", "Bearer " + token}}};
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  return sendRequest(stop, request);
}

// Compares byte by byte with ASCII case folding, and the lengths must match. So "Email" equals
// "email" but "e-mail" does not.
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Members are matched to fields without regard to letter case; when several match, the last
// one in the body counts. null leaves the field as it was.
void readString(const json& object, std::string_view name, std::string& field) {
  // get<std::string> throws a nlohmann type error for a value that is not a string. The callers'
  // catch blocks turn that error into a decode error.
  for (const auto& [key, value] : object.items())
    if (sameLetters(key, name) && !value.is_null()) field = value.get<std::string>();
}

// Uses the same matching rules as readString, and a value that is not a boolean throws in the same
// way.
void readBool(const json& object, std::string_view name, bool& field) {
  for (const auto& [key, value] : object.items())
    if (sameLetters(key, name) && !value.is_null()) field = value.get<bool>();
}

// Puts the endpoint name in front of the parser's message, for example "/api/me: " followed by
// nlohmann's text.
util::Error decodeError(const std::string& what, const json::exception& e) {
  return util::Error(what + ": " + e.what());
}

std::string statusError(const char* prefix, long status) { return std::string(prefix) + std::to_string(status); }

}  // namespace

util::Status Session::fetchMe(std::stop_token stop) {
  std::string token;
  {
    std::lock_guard lock(tokenMu_);
    // The token is copied under the lock so the request runs without holding tokenMu_. Unlike the
    // other calls, no refresh is attempted.
    token = access_;
  }
  auto answer = call(stop, "GET", base_ + "/api/me", token, nullptr);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return util::fail(statusError("/api/me: статус ", answer->status));
  try {
    json body = json::parse(answer->body);
    // A literal null body is accepted and leaves Email, Team and Role untouched.
    if (body.is_null()) return {};
    if (!body.is_object()) return util::fail("/api/me: ответ не JSON-объект");
    readString(body, "email", Email);
    readString(body, "team", Team);
    readString(body, "role", Role);
  } catch (const json::exception& e) {
    return std::unexpected(decodeError("/api/me", e));
  }
  return {};
}

util::Result<std::vector<Computer>> Session::ListComputers(std::stop_token stop) {
  // AccessToken may refresh first, and its error, cancellation included, is returned as it is.
  auto token = AccessToken(stop);
  if (!token) return std::unexpected(token.error());
  auto answer = call(stop, "GET", base_ + "/api/computers", *token, nullptr);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return util::fail(statusError("/api/computers: статус ", answer->status));
  std::vector<Computer> computers;
  try {
    json body = json::parse(answer->body);
    if (body.is_null()) return computers;
    if (!body.is_object()) return util::fail("/api/computers: ответ не JSON-объект");
    const json* list = nullptr;
    // The key is matched without regard to letter case, and the last matching member wins, as in
    // readString.
    for (const auto& [key, value] : body.items())
      if (sameLetters(key, "computers")) list = &value;
    // A missing or null list yields an empty address book, not an error.
    if (list == nullptr || list->is_null()) return computers;
    if (!list->is_array()) return util::fail("/api/computers: computers не массив");
    for (const json& entry : *list) {
      Computer c;
      // A null entry still yields a Computer with default fields, so the result keeps one element
      // per array entry.
      if (!entry.is_null()) {
        if (!entry.is_object()) return util::fail("/api/computers: элемент не JSON-объект");
        readString(entry, "conn_id", c.ConnID);
        readString(entry, "name", c.Name);
        readString(entry, "group", c.Group);
        readBool(entry, "online", c.Online);
      }
      computers.push_back(std::move(c));
    }
  } catch (const json::exception& e) {
    return std::unexpected(decodeError("/api/computers", e));
  }
  return computers;
}

util::Status Session::AddComputer(std::stop_token stop, const std::string& deviceKey, const std::string& connID,
                                  const std::string& name, const std::string& group) {
  auto token = AccessToken(stop);
  if (!token) return std::unexpected(token.error());
  // ordered_json keeps insertion order, so the keys go out in the order written here.
  nlohmann::ordered_json body;
  body["conn_id"] = connID;
  body["device_key"] = deviceKey;
  body["group"] = group;
  body["name"] = name;
  // Writes compact output without ASCII escaping. Invalid UTF-8 in any field is replaced instead
  // of making dump throw.
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  auto answer = call(stop, "POST", base_ + "/api/computers", *token, &text);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return util::fail(statusError("добавление компьютера: статус ", answer->status));
  return {};
}

util::Status Session::ReportSession(std::stop_token stop, const SessionReport& report) {
  auto token = AccessToken(stop);
  if (!token) return std::unexpected(token.error());
  nlohmann::ordered_json body;
  body["peer"] = report.Peer;
  body["started"] = report.Started;
  body["ended"] = report.Ended;
  // Flags are sent only when true, and the reason only when it is non-empty. An absent key stands
  // for false or empty.
  if (report.Control) body["control"] = true;
  if (report.Clipboard) body["clipboard"] = true;
  if (report.Files) body["files"] = true;
  if (report.Relayed) body["relayed"] = true;
  if (!report.Reason.empty()) body["reason"] = report.Reason;
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  auto answer = call(stop, "POST", base_ + "/api/sessions", *token, &text);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return util::fail(statusError("репорт сессии: статус ", answer->status));
  return {};
}

}  // namespace velmo::login
