// The account API: "/api/me", "/api/computers" (GET the team's address book, POST a computer)
// and "/api/sessions" (POST a finished session). Every call needs a live bearer token.

#include <cctype>

#include "accounts/responses.hpp"
#include "accounts/secrets.hpp"
#include "accounts/service.hpp"
#include "device/identity.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/quote.hpp"

namespace velmo::accounts {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

constexpr std::size_t kMaxText = 256;

signal::HttpResponse unauthorized(const signal::HttpRequest& req) {
  // A 401 with "WWW-Authenticate: Bearer", for a missing, malformed or unknown token.
  auto res = jsonError(req, 401, "invalid_token", "нужен действующий токен доступа");
  res.set(http::field::www_authenticate, "Bearer");
  return res;
}

signal::HttpResponse unavailable(const signal::HttpRequest& req, const util::Error& e) {
  // The store's detailed error goes only to the log; the client gets a generic 500.
  util::logf("[accounts] {}", e.message);
  return jsonError(req, 500, "server_error", "служба учётных записей недоступна");
}

signal::HttpResponse badRequest(const signal::HttpRequest& req, std::string_view why) {
  return jsonError(req, 400, "invalid_request", why);
}

signal::HttpResponse tooManyWrites(const signal::HttpRequest& req) {
  // Retry-After: 60 tells the client when to try again.
  auto res = jsonError(req, 429, "slow_down", "слишком много изменений, попробуйте через минуту");
  res.set(http::field::retry_after, "60");
  return res;
}

// The body as a JSON object, or nullopt.
std::optional<json> bodyObject(const signal::HttpRequest& req) {
  // Parsed without exceptions: bad JSON comes back as a discarded value, and that, like any
  // non-object, becomes nullopt.
  json body = json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A string member that is absent (""), or a string of at most kMaxText bytes.
std::optional<std::string> text(const json& object, const char* key) {
  // An absent or null member gives "", so optional fields need no special case. A non-string, or a
  // string longer than kMaxText bytes, gives nullopt, which callers turn into a 400.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxText) return std::nullopt;
  return it->get<std::string>();
}

// An absent or null flag reads as false; any non-boolean value is refused.
std::optional<bool> flag(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Unlike text and flag, an absent integer is nullopt, so "started" and "ended" are required.
std::optional<std::int64_t> integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

// Keyed by account id. The check comes before the count, so a refused write is not counted. With a
// limit of 3, writes 1 to 3 pass and the 4th is refused until the window resets.
bool Service::allowWrite(const Account& account) {
  std::string key = std::to_string(account.id);
  std::int64_t t = now();
  if (writesPerAccount_.Exhausted(key, t)) return false;
  writesPerAccount_.Count(key, t);
  return true;
}

// The scheme is matched case-insensitively on its first 7 characters ("Bearer ", "bearer " and so
// on). Only the hash of the rest is looked up, with the current time. An error means the store
// failed; nullopt means no valid token.
util::Result<std::optional<Account>> Service::caller(const signal::HttpRequest& req) {
  std::string auth = header(req, "Authorization");
  if (auth.size() <= 7) return std::nullopt;
  std::string scheme = auth.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return std::nullopt;
  return store_->CheckAccess(SecretHash(auth.substr(7)), now());
}

// Authentication comes before the method check, so a wrong method without a token gets 401, not
// 405.
signal::HttpResponse Service::me(const signal::HttpRequest& req) {
  auto account = caller(req);
  if (!account) return unavailable(req, account.error());
  if (!*account) return unauthorized(req);
  if (req.method() != http::verb::get) return jsonError(req, 405, "invalid_request", "нужен GET");
  return jsonResponse(req, 200, {{"email", (*account)->email}, {"team", (*account)->team}, {"role", (*account)->role}});
}

signal::HttpResponse Service::computers(const signal::HttpRequest& req) {
  auto account = caller(req);
  if (!account) return unavailable(req, account.error());
  if (!*account) return unauthorized(req);
  const Account& who = **account;

  if (req.method() == http::verb::get) {
    // The team comes from the token, never from the request, and at most MaxComputersPerTeam
    // entries are listed.
    auto list = store_->ListComputers(who.team, settings_.MaxComputersPerTeam);
    if (!list) return unavailable(req, list.error());
    json computers = json::array();
    for (const ComputerRecord& c : *list)
      computers.push_back({{"conn_id", c.connID}, {"name", c.name}, {"group", c.group}, {"online", online_->Online(c.connID)}});
    return jsonResponse(req, 200, {{"computers", std::move(computers)}});
  }
  if (req.method() != http::verb::post) return jsonError(req, 405, "invalid_request", "нужен GET или POST");
  // Only POST counts against the write limit; reading the address book does not.
  if (!allowWrite(who)) return tooManyWrites(req);

  auto body = bodyObject(req);
  if (!body) return badRequest(req, "тело не JSON-объект");
  auto connID = text(*body, "conn_id"), deviceKey = text(*body, "device_key"), name = text(*body, "name"),
       group = text(*body, "group");
  // Absent members arrive here as "" and are caught by the key and ID checks below.
  if (!connID || !deviceKey || !name || !group) return badRequest(req, "поля должны быть строками");
  // The ID must be the one the key gives, so nobody can claim someone else's ID.
  auto key = util::base64Decode(*deviceKey);
  if (!key || key->size() != device::kPublicKeySize) return badRequest(req, "device_key: нужны 32 байта в Base64");
  if (device::DeriveID(*key) != *connID) return badRequest(req, "conn_id не соответствует device_key");
  // A false result means the team's book is full and the entry was not stored, answered with 409.
  auto stored = store_->PutComputer(who.team, {*connID, *deviceKey, *name, *group}, settings_.MaxComputersPerTeam);
  if (!stored) return unavailable(req, stored.error());
  if (!*stored)
    return jsonError(req, 409, "address_book_full",
                     fmt::format("в адресной книге команды уже {} компьютеров", settings_.MaxComputersPerTeam));
  util::logf("[accounts] компьютер {} в адресной книге команды {} ({})", *connID, util::quoteShort(who.team),
             util::quoteShort(who.email));
  return jsonResponse(req, 200, json::object());
}

signal::HttpResponse Service::sessions(const signal::HttpRequest& req) {
  auto account = caller(req);
  if (!account) return unavailable(req, account.error());
  if (!*account) return unauthorized(req);
  if (req.method() != http::verb::post) return jsonError(req, 405, "invalid_request", "нужен POST");
  if (!allowWrite(**account)) return tooManyWrites(req);
  auto body = bodyObject(req);
  if (!body) return badRequest(req, "тело не JSON-объект");
  auto peer = text(*body, "peer"), reason = text(*body, "reason");
  auto started = integer(*body, "started"), ended = integer(*body, "ended");
  auto control = flag(*body, "control"), clipboard = flag(*body, "clipboard"), files = flag(*body, "files"),
       relayed = flag(*body, "relayed");
  if (!peer || !reason || !started || !ended || !control || !clipboard || !files || !relayed)
    return badRequest(req, "неверные поля отчёта");
  // The account, the team and the received time come from the token and the server clock; the body
  // supplies only the session's own fields.
  SessionRecord record{.accountID = (*account)->id, .team = (*account)->team, .peer = *peer, .started = *started,
                       .ended = *ended, .control = *control, .clipboard = *clipboard, .files = *files,
                       .relayed = *relayed, .reason = *reason, .received = now()};
  if (auto st = store_->AddSession(record, settings_.MaxSessionsPerTeam); !st) return unavailable(req, st.error());
  return jsonResponse(req, 200, json::object());
}

}  // namespace velmo::accounts
