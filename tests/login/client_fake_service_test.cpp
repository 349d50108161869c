// The client against a scripted service: answers the real service never gives (odd member
// cases, null lists, 201/204, empty token answers) and exactly what goes on the wire.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "login/http_client.hpp"
#include "login/login.hpp"
#include "login/memory_store.hpp"
#include "support/rendezvous.hpp"
#include "util/form.hpp"

namespace velmo {
namespace {

namespace http = boost::beast::http;
using ::testing::HasSubstr;

// One remembered request; a header the client did not send is recorded as an empty string.
struct Seen {
  std::string method, path, authorization, contentType, body;
};

// Each path gives the answer last scripted for it; every request is remembered.
class FakeService {
 public:
  // Registers one handler for each listed path through the server's Extra hook; each handler
  // captures its path so that answer can look up the script for it.
  FakeService()
      : server_({.Extra = [this](signal::Routes& routes) {
          for (const char* path : {"/token", "/api/me", "/api/computers", "/api/sessions"})
            routes.Handle(path, [this, path](const signal::HttpRequest& req) { return answer(path, req); });
        }}) {}

  // The client gets a loopback address built from the port the server reports.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  void script(const std::string& path, unsigned status, std::string body) {
    std::lock_guard lock(mu_);
    // A later script for the same path replaces the earlier one; the mutex keeps this apart from
    // answer.
    answers_[path] = {status, std::move(body)};
  }
  // Returns copies of the requests to one path, in the order they arrived.
  std::vector<Seen> seen(const std::string& path) {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }

 private:
  // Records the request before choosing a reply, so requests to unscripted paths are seen too.
  // Those get 404 with an empty body. Every reply is labelled JSON whatever its body and keeps the
  // request's HTTP version.
  signal::HttpResponse answer(const std::string& path, const signal::HttpRequest& req) {
    std::lock_guard lock(mu_);
    seen_.push_back({std::string(req.method_string()), path, std::string(req[http::field::authorization]),
                     std::string(req[http::field::content_type]), req.body()});
    auto it = answers_.find(path);
    auto a = it == answers_.end() ? std::pair<unsigned, std::string>{404, ""} : it->second;
    signal::HttpResponse res(static_cast<http::status>(a.first), req.version());
    res.set(http::field::content_type, "application/json");
    res.body() = a.second;
    return res;
  }

  std::mutex mu_;
  std::map<std::string, std::pair<unsigned, std::string>> answers_;
  std::vector<Seen> seen_;
  // Declared last, so it is built after the mutex and maps its handlers use and destroyed before
  // them.
  test::Rendezvous server_;
};

// newSession fetches /api/me before it returns, so a session can only be made once this answer is
// scripted.
constexpr const char* kMe = R"({"email":"a@b.c","team":"T","role":"admin"})";

struct Fixture : ::testing::Test {
  FakeService service;
  // Shared with the platform, so tests can read and seed the refresh token that login keeps.
  std::shared_ptr<test::MemoryTokenStore> store = std::make_shared<test::MemoryTokenStore>();
  test::ManualClock clock;

  login::Platform platform() {
    // Opening the browser always succeeds here, and Now follows the manual clock; the five-second
    // SignInWait bounds how long Login waits for sign-in.
    return {.OpenBrowser = [](const std::string&) { return util::Status{}; },
            .Store = store,
            .Now = [this] { return clock.now(); },
            .SignInWait = std::chrono::seconds(5)};
  }

  // Builds a session from access token A1 and refresh token R1 with the given lifetime in seconds;
  // if that fails, the test is marked failed and nullptr is returned.
  std::shared_ptr<login::Session> session(std::int64_t expiresIn = 900) {
    service.script("/api/me", 200, kMe);
    auto s = login::newSession({}, service.base(), {"A1", "R1", expiresIn, ""}, platform());
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : nullptr;
  }
};

TEST_F(Fixture, TokenAnswersThatAreNotASuccess) {
  struct Case {
    unsigned status;
    const char* body;
    const char* error;
  } cases[] = {
      {400, R"({"error":"invalid_grant"})", "token: invalid_grant"},
      {200, R"({"error":"slow_down","access_token":"x"})", "token: slow_down"},
      {200, R"({})", "token: пустой ответ"},
      {200, R"({"refresh_token":"r","expires_in":5})", "token: пустой ответ"},
  };
  // Each case gets its own service so scripts don't carry over. An error member wins even under
  // 200 with an access token, and an answer with no access token counts as empty.
  for (const auto& c : cases) {
    FakeService fresh;
    fresh.script("/token", c.status, c.body);
    auto r = login::postToken({}, fresh.base(), {{"grant_type", "refresh_token"}, {"refresh_token", "x"}});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.error);
  }
  FakeService garbage;
  // For a non-JSON gateway page, only the mention of token is fixed, not the exact wording.
  garbage.script("/token", 502, "<html>bad gateway</html>");
  auto r = login::postToken({}, garbage.base(), {{"grant_type", "refresh_token"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("token"));
}

TEST_F(Fixture, PostTokenSendsASortedFormWithItsContentType) {
  service.script("/token", 200, R"({"access_token":"A","refresh_token":"R","expires_in":60,"extra":[1]})");
  auto r = login::postToken({}, service.base(), {{"refresh_token", "a b+c"}, {"grant_type", "refresh_token"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->AccessToken, "A");
  EXPECT_EQ(r->ExpiresIn, 60);
  auto seen = service.seen("/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
  // The form is sent with its names sorted rather than in the order given; the space becomes + and
  // the plus becomes %2B. The unknown answer member extra is ignored.
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=a+b%2Bc");
}

TEST_F(Fixture, IdentityMembersMatchInAnyLetterCase) {
  // Identity member names match whatever their letter case, unknown members are ignored, and the
  // request carries the access token as a Bearer header.
  service.script("/api/me", 200, R"({"EMAIL":"x@y.z","Team":"Ops","rOLE":"member","other":1})");
  auto s = login::newSession({}, service.base(), {"A1", "R1", 900, ""}, platform());
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ((*s)->Email, "x@y.z");
  EXPECT_EQ((*s)->Team, "Ops");
  EXPECT_EQ((*s)->Role, "member");
  EXPECT_EQ(service.seen("/api/me").at(0).authorization, "Bearer A1");
}

TEST_F(Fixture, FailedIdentityMeansNoSession) {
  service.script("/api/me", 401, "{}");
  auto s = login::newSession({}, service.base(), {"A1", "R1", 900, ""}, platform());
  ASSERT_FALSE(s);
  // Any non-200 identity answer fails newSession, and the message names the path and status.
  EXPECT_EQ(s.error().message, "/api/me: статус 401");
}

TEST_F(Fixture, ComputerListsWithoutEntries) {
  auto s = session();
  // A null, absent or empty computers member all mean an empty list; each body gets a fresh
  // service and session.
  for (const char* body : {R"({"computers":null})", R"({})", R"({"computers":[]})"}) {
    FakeService fresh;
    fresh.script("/api/me", 200, kMe);
    auto own = login::newSession({}, fresh.base(), {"A1", "R1", 900, ""}, platform());
    ASSERT_TRUE(own);
    fresh.script("/api/computers", 200, body);
    auto list = (*own)->ListComputers({});
    ASSERT_TRUE(list) << body << ": " << list.error().message;
    EXPECT_TRUE(list->empty()) << body;
  }
  service.script("/api/computers", 200,
                 R"({"computers":[{"conn_id":"123456789","name":"Лаб","group":"g","online":true},{"conn_id":"2"}]})");
  auto list = s->ListComputers({});
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ConnID, "123456789");
  EXPECT_EQ((*list)[0].Name, "Лаб");
  EXPECT_TRUE((*list)[0].Online);
  // An entry with no online member is listed as offline.
  EXPECT_FALSE((*list)[1].Online);
  // A computers member of the wrong type fails the whole call rather than giving an empty list.
  service.script("/api/computers", 200, R"({"computers":"no"})");
  EXPECT_FALSE(s->ListComputers({}));
}

TEST_F(Fixture, OnlyStatus200IsSuccess) {
  auto s = session();
  struct Case {
    const char* path;
    unsigned status;
    const char* error;
  } cases[] = {
      {"/api/computers", 201, "добавление компьютера: статус 201"},
      {"/api/computers", 204, "добавление компьютера: статус 204"},
      {"/api/sessions", 201, "репорт сессии: статус 201"},
      {"/api/sessions", 204, "репорт сессии: статус 204"},
      {"/api/sessions", 401, "репорт сессии: статус 401"},
  };
  // AddComputer and ReportSession accept only 200, so even 201 and 204 fail with messages naming
  // the action, while ListComputers names the path.
  for (const auto& c : cases) {
    service.script(c.path, c.status, "");
    util::Status st = std::string(c.path) == "/api/sessions" ? s->ReportSession({}, {.Peer = "p"})
                                                             : s->AddComputer({}, "k", "1", "n", "g");
    ASSERT_FALSE(st) << c.path << " " << c.status;
    EXPECT_EQ(st.error().message, c.error);
  }
  service.script("/api/computers", 500, "");
  auto list = s->ListComputers({});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "/api/computers: статус 500");
}

TEST_F(Fixture, BodiesCarryTheirMembersInOrderAndOnlyWhenSet) {
  auto s = session();
  service.script("/api/computers", 200, "");
  service.script("/api/sessions", 200, "");
  ASSERT_TRUE(s->AddComputer({}, "S2V5", "123456789", "Офис \"1\"", "Бухгалтерия"));
  ASSERT_TRUE(s->ReportSession({}, {.Peer = "Вася", .Started = 100, .Ended = 200}));
  // -1 checks signed output and 1LL << 40 is 1099511627776, which needs more than 32 bits.
  ASSERT_TRUE(s->ReportSession({}, {.Peer = "P", .Started = -1, .Ended = 1LL << 40, .Control = true, .Clipboard = true,
                                    .Files = true, .Relayed = true, .Reason = "сессию завершила вторая сторона"}));
  auto computers = service.seen("/api/computers");
  ASSERT_EQ(computers.size(), 1u);
  // The computer body has its members in sorted order with non-ASCII text written as is; the
  // session reports keep a fixed order and leave out unset flags and reason.
  EXPECT_EQ(computers[0].body,
            R"({"conn_id":"123456789","device_key":"S2V5","group":"Бухгалтерия","name":"Офис \"1\""})");
  EXPECT_EQ(computers[0].contentType, "application/json");
  EXPECT_EQ(computers[0].authorization, "Bearer A1");
  auto reports = service.seen("/api/sessions");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].body, R"({"peer":"Вася","started":100,"ended":200})");
  EXPECT_EQ(reports[1].body,
            R"({"peer":"P","started":-1,"ended":1099511627776,"control":true,"clipboard":true,"files":true,)"
            R"("relayed":true,"reason":"сессию завершила вторая сторона"})");
}

TEST_F(Fixture, ZeroLifetimeRefreshesAtOnceAndAFailedRefreshKeepsTheTokens) {
  // A zero lifetime makes the access token stale at once, so ListComputers refreshes first. When
  // the refresh fails, the call returns the token error and /api/computers is never contacted.
  auto s = session(0);
  service.script("/token", 400, R"({"error":"temporarily_unavailable"})");
  auto failed = s->ListComputers({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "token: temporarily_unavailable");
  EXPECT_TRUE(service.seen("/api/computers").empty()) << "nothing is sent without a token";
  EXPECT_EQ(service.seen("/token").at(0).body, "grant_type=refresh_token&refresh_token=R1");

  service.script("/token", 200, R"({"access_token":"A2","refresh_token":"R2","expires_in":900})");
  auto token = s->AccessToken({});
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "A2");
  // The old refresh token was kept through the failure and used for the retry.
  EXPECT_EQ(service.seen("/token").at(1).body, "grant_type=refresh_token&refresh_token=R1");
  // After the successful retry, the new refresh token R2 is what the store holds.
  EXPECT_EQ(store->token(), "R2");
}

TEST_F(Fixture, RestoreWithoutAStoredToken) {
  // With nothing stored, Restore fails the same way whether the store is reachable or not.
  for (bool reachable : {true, false}) {
    store->setReachable(reachable);
    auto r = login::Restore({}, service.base(), platform());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "нет сохранённого входа");
  }
  store->setReachable(true);
  store->put("");
  // An empty stored token counts as none, and no token request is ever made.
  EXPECT_EQ(login::Restore({}, service.base(), platform()).error().message, "нет сохранённого входа");
  EXPECT_TRUE(service.seen("/token").empty());
}

TEST_F(Fixture, RestoreForgetsTheTokenWhenTheServiceIsUnreachable) {
  std::string deadBase;
  {
    FakeService gone;
    // The service is destroyed at the end of this block, so deadBase points at a port with nothing
    // behind it.
    deadBase = gone.base();
  }
  store->put("R0");
  auto r = login::Restore({}, deadBase, platform());
  ASSERT_FALSE(r);
  // Failing to reach the service during Restore is expected to drop the stored token.
  EXPECT_FALSE(store->token());
}

TEST_F(Fixture, RestoreKeepsTheTokenWhenTheCallerGivesUp) {
  store->put("R0");
  std::stop_source stop;
  stop.request_stop();
  // A stop requested before the call ends Restore with kCanceled and, unlike the unreachable case,
  // leaves R0 stored.
  auto r = login::Restore(stop.get_token(), service.base(), platform());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, login::kCanceled);
  EXPECT_EQ(store->token(), "R0");
}

TEST_F(Fixture, LoginEndsOnTheBrowsersFailureTheTimeoutOrAStop) {
  auto p = platform();
  p.OpenBrowser = [](const std::string&) { return util::Status(util::fail("нет такого файла")); };
  auto r = login::Login({}, service.base(), p);
  ASSERT_FALSE(r);
  // The browser's error text follows a fixed prefix.
  EXPECT_EQ(r.error().message, "не удалось открыть браузер: нет такого файла");

  p = platform();
  p.SignInWait = std::chrono::milliseconds(200);
  // With nobody signing in, Login gives up once the 200 ms SignInWait has passed.
  r = login::Login({}, service.base(), p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "истекло время ожидания входа");

  std::stop_source stop;
  std::jthread user;  // closes the program while the browser is still open
  p = platform();
  // The stop arrives from another thread 100 ms after the browser opens. Login must notice it long
  // before the five-second SignInWait, which the four-second bound checks.
  p.OpenBrowser = [&stop, &user](const std::string&) {
    user = std::jthread([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    return util::Status{};
  };
  auto started = std::chrono::steady_clock::now();
  r = login::Login(stop.get_token(), service.base(), p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, login::kCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_TRUE(service.seen("/token").empty());
}

TEST_F(Fixture, LoginAsksForTheCodeFlowWithASortedQuery) {
  std::string url;
  auto p = platform();
  // A short wait lets Login time out quickly, since only the URL it opens is examined.
  p.SignInWait = std::chrono::milliseconds(50);
  p.OpenBrowser = [&url](const std::string& u) {
    url = u;
    return util::Status{};
  };
  (void)login::Login({}, service.base(), p);
  std::string prefix = service.base() + "/authorize?";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  auto query = util::formDecode(url.substr(prefix.size()));
  ASSERT_TRUE(query);
  std::vector<std::string> names;
  for (const auto& [n, v] : *query) names.push_back(n);
  // The query names are expected in sorted order.
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method", "redirect_uri",
                                            "response_type", "state"}));
  EXPECT_EQ(util::formValue(*query, "client_id"), "velmo-desktop");
  // S256 together with response_type code asks for the authorization code flow with a hashed
  // challenge.
  EXPECT_EQ(util::formValue(*query, "code_challenge_method"), "S256");
  EXPECT_EQ(util::formValue(*query, "response_type"), "code");
  EXPECT_TRUE(std::regex_match(*util::formValue(*query, "redirect_uri"),
                               std::regex(R"(http://127\.0\.0\.1:[0-9]+/callback)")));
  EXPECT_EQ(util::formValue(*query, "state")->size(), 43u);
}

}  // namespace
}  // namespace velmo
