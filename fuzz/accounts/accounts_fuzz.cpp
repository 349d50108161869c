// Requests to the account service, handled by the service's own routes over a SQLite store in
// memory: "/authorize" (its query and its posted form), "/token" (its form) and "/api/*" (their
// JSON bodies). The store holds one account with a live access token ("Bearer fuzz-access")
// and, before every input, an unused authorisation code ("fuzz-code", verifier kVerifier,
// redirect URI kRedirect), so that the fuzzer gets past the credentials to the bodies.
//
// The input is one request in a plain form: "METHOD TARGET", then "Name: value" header lines,
// an empty line and the body (lines end with "\n"). Whatever the request:
// - the service never answers 5xx (the store works, so that would be a fault of ours);
// - a JSON answer is an object, and an error carries "error" and "error_description" texts;
// - an HTML page has exactly the markup of one of the service's pages, so nothing the request
//   carried was written into it unescaped;
// - a redirect leads only to the application's loopback callback, with a code or an error;
// - a computer the API accepted is listed afterwards with the name and group it was given.
//
// The attempt limit per address is one, so at most one password check (Argon2, slow by
// design) runs in a whole fuzzing run; later sign-in forms stop at the limit's page.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/password.hpp"
#include "accounts/responses.hpp"
#include "accounts/secrets.hpp"
#include "accounts/service.hpp"
#include "accounts/sign_in_page.hpp"
#include "accounts/sqlite_store.hpp"
#include "pkce/pkce.hpp"
#include "util/form.hpp"
#include "util/log.hpp"

namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using velmo::signal::HttpRequest;
using velmo::signal::HttpResponse;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr const char* kAccess = "fuzz-access";
constexpr const char* kCode = "fuzz-code";
constexpr const char* kVerifier = "fuzz-verifier-fuzz-verifier-fuzz-verifier-43";
constexpr const char* kRedirect = "http://127.0.0.1:5000/callback";
constexpr const char* kClientAddr = "203.0.113.7";

// The characters that make markup; the service's pages differ only in how many of them the
// page itself has.
struct Markup {
  int lt = 0, gt = 0, dquote = 0, squote = 0;
  bool operator==(const Markup&) const = default;
};

Markup markupOf(std::string_view page) {
  Markup m;
  for (char c : page) {
    m.lt += c == '<';
    m.gt += c == '>';
    m.dquote += c == '"';
    m.squote += c == '\'';
  }
  return m;
}

struct World {
  std::shared_ptr<velmo::accounts::Store> store;
  std::shared_ptr<velmo::accounts::Service> service;
  velmo::signal::Routes routes;
  std::int64_t accountID = 0;
  std::string team = "Команда";
  std::vector<Markup> pages;  // the markup of every page the service can show
};

World& world() {
  static World* w = [] {
    auto* w = new World;
    auto store = velmo::accounts::OpenSQLiteStore(":memory:");
    if (!store) std::abort();
    w->store = *store;
    auto hash = velmo::accounts::HashPassword("fuzz password");
    if (!hash || !w->store->AddAccount({.email = "fuzz@example.com", .team = w->team, .role = "admin",
                                        .passwordHash = *hash}))
      std::abort();
    auto account = w->store->FindAccount("fuzz@example.com");
    if (!account || !*account) std::abort();
    w->accountID = (*account)->id;
    auto signIn = w->store->StartSignIn(w->accountID, kNow);
    if (!signIn || !w->store->PutAccess(velmo::accounts::SecretHash(kAccess), *signIn, kNow + 1'000'000'000))
      std::abort();
    velmo::accounts::Settings settings{.Now = [] { return kNow; }, .AttemptsPerAddress = 1};
    w->service = std::make_shared<velmo::accounts::Service>(w->store, settings);
    w->service->Install(w->routes);

    velmo::accounts::AuthRequest plain{"x", "x", "x", "x", "x", "x"};
    w->pages = {markupOf(velmo::accounts::problemPage("x")),
                markupOf(velmo::accounts::signInPage(plain, "x", "x", "")),
                markupOf(velmo::accounts::signInPage(plain, "x", "x", "x"))};
    return w;
  }();
  return *w;
}

[[noreturn]] void violation(const std::string& what, const HttpRequest& req, const HttpResponse& res) {
  std::fprintf(stderr, "invariant broken: %s\n%s %s -> %u\n%s\n", what.c_str(), std::string(req.method_string()).c_str(),
               std::string(req.target()).c_str(), res.result_int(), res.body().c_str());
  std::abort();
}

boost::beast::string_view beast(std::string_view s) { return {s.data(), s.size()}; }

// "METHOD TARGET\nName: value\n...\n\nbody"; nullopt when the first line or a header line
// is not of that form.
std::optional<HttpRequest> parseRequest(std::string_view in) {
  auto line = [&in]() -> std::optional<std::string_view> {
    auto end = in.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view l = in.substr(0, end);
    in.remove_prefix(end + 1);
    return l;
  };
  auto first = line();
  if (!first) return std::nullopt;
  auto space = first->find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  HttpRequest req;
  req.method_string(beast(first->substr(0, space)));
  req.target(beast(first->substr(space + 1)));
  for (auto l = line(); l && !l->empty(); l = line()) {
    auto colon = l->find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    req.set(beast(l->substr(0, colon)), beast(l->substr(colon + 2)));
  }
  req.body() = std::string(in);
  req.prepare_payload();
  return req;
}

void checkJSON(const HttpRequest& req, const HttpResponse& res) {
  json body = json::parse(res.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) violation("the JSON answer is not an object", req, res);
  if (res.result_int() != 200) {
    auto text = [&body](const char* key) { return body.contains(key) && body[key].is_string(); };
    if (!text("error") || !text("error_description")) violation("an error without its texts", req, res);
  }
}

void checkRedirect(const HttpRequest& req, const HttpResponse& res) {
  static const std::regex callback(R"(http://127\.0\.0\.1:[0-9]{1,5}/callback\?(.*))");
  std::string location(res[http::field::location]);
  std::smatch m;
  if (!std::regex_match(location, m, callback)) violation("a redirect elsewhere: " + location, req, res);
  auto query = velmo::util::formDecode(m[1].str());
  if (!query) violation("a redirect with a malformed query: " + location, req, res);
  bool code = velmo::util::formValue(*query, "code").has_value();
  bool error = velmo::util::formValue(*query, "error").has_value();
  if (code == error) violation("a redirect without exactly one of code and error: " + location, req, res);
}

std::string textMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The computer just accepted must be in the team's list as it was sent.
void checkListed(const HttpRequest& post, const HttpResponse& accepted) {
  json sent = json::parse(post.body());
  HttpRequest get(http::verb::get, "/api/computers", 11);
  get.set(http::field::authorization, post[http::field::authorization]);
  HttpResponse list = world().service->computers(get);
  if (list.result_int() != 200) violation("the list after an accepted computer failed", post, list);
  json listed = json::parse(list.body());
  for (const json& c : listed.at("computers")) {
    if (c.at("conn_id") != sent.at("conn_id")) continue;
    if (c.at("name") != textMember(sent, "name") || c.at("group") != textMember(sent, "group"))
      violation("the listed computer differs from the one sent: " + c.dump(), post, accepted);
    return;
  }
  violation("an accepted computer is not listed", post, list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmo::util::logToFile("/dev/null");  // the service logs every refusal
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  auto req = parseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!req) return 0;
  std::string_view target(req->target().data(), req->target().size());
  const auto* route = w.routes.find(target.substr(0, target.find('?')));
  if (!route) return 0;

  // Taken by an earlier input, or still there: either way there is one now.
  (void)w.store->PutCode(velmo::accounts::SecretHash(kCode),
                         {.accountID = w.accountID, .clientID = velmo::accounts::kClientID, .redirectURI = kRedirect,
                          .challenge = velmo::pkce::Challenge(kVerifier), .expires = kNow + 60});

  HttpResponse res = route->handler(*req, kClientAddr);
  res.prepare_payload();
  const unsigned status = res.result_int();
  if (status >= 500) violation("a server error", *req, res);

  std::string type(res[http::field::content_type]);
  if (type == "application/json") {
    checkJSON(*req, res);
  } else if (type == "text/html; charset=utf-8") {
    if (std::ranges::find(w.pages, markupOf(res.body())) == w.pages.end())
      violation("a page whose markup is not one of the service's", *req, res);
  } else if (status != 302) {
    violation("an answer of type " + type, *req, res);
  }
  if (status == 302) checkRedirect(*req, res);
  if (status == 200 && target == "/api/computers" && req->method() == http::verb::post) checkListed(*req, res);
  return 0;
}
