// The account service on its own: what the sign-in page accepts, the token endpoint's
// checks, the API's authorisation, the attempt limits and the administration commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "accounts/admin.hpp"
#include "accounts/csrf.hpp"
#include "login/http_client.hpp"
#include "service_fixture.hpp"

namespace velmo {
namespace {

using ::testing::HasSubstr;
using test::fetch;
using test::Page;

class AccountService : public test::ServiceFixture {
 protected:
  // Lowers the limits so the lock-out test reaches them in a few attempts: three failures for one
  // account from one address, and eight attempts in all from one address.
  void adjust(accounts::Settings& s) override {
    s.FailuresPerAccountAndAddress = 3;
    s.AttemptsPerAddress = 8;
  }

  // Starts from a valid request with a fresh S256 challenge, the loopback callback on port 5000
  // and state "st", then applies change: a value of "-" removes that parameter, and any other
  // value replaces or adds it. For example, {{"client_id","-"}} gives a URL without client_id.
  std::string authorizeURL(std::map<std::string, std::string> change) {
    std::map<std::string, std::string> q{{"client_id", "velmo-desktop"},
                                         {"code_challenge", pkce::Generate().Challenge},
                                         {"code_challenge_method", "S256"},
                                         {"redirect_uri", "http://127.0.0.1:5000/callback"},
                                         {"response_type", "code"},
                                         {"state", "st"}};
    for (auto& [k, v] : change) {
      if (v == "-") q.erase(k);
      else q[k] = v;
    }
    return base() + "/authorize?" + util::formEncode(q);
  }

  // Sends an authorization_code grant with the code, the verifier and a redirect URI. The URI
  // defaults to the one authorizeURL puts in the request, so a test can pass a different one to
  // check that the service compares them.
  util::Result<login::TokenResponse> exchange(const std::string& code, const std::string& verifier,
                                              const std::string& redirectURI = "http://127.0.0.1:5000/callback") {
    return login::postToken({}, base(),
                            {{"grant_type", "authorization_code"},
                             {"code", code},
                             {"code_verifier", verifier},
                             {"redirect_uri", redirectURI}});
  }

  // Sends a refresh_token grant. Callers check refusals by the error message postToken gives, such
  // as "token: invalid_grant".
  util::Result<login::TokenResponse> refresh(const std::string& token) {
    return login::postToken({}, base(), {{"grant_type", "refresh_token"}, {"refresh_token", token}});
  }

  // Sends token as the whole Authorization header, so each caller picks the scheme or leaves it
  // out. If the request itself fails, the default Page is returned.
  Page api(const std::string& path, const std::string& token) {
    Page page;
    auto r = login::sendRequest({}, {.method = "GET", .url = base() + path, .headers = {{"Authorization", token}}});
    // Only the status and body are filled; location and cookie stay empty.
    if (r) page = {r->status, r->body, "", ""};
    return page;
  }
};

// A request whose redirect URI or client can't be used gets a 400 page with no Location. Other
// faults in an otherwise usable request go back to the callback with an error code and the state.
TEST_F(AccountService, BadAuthorisationRequests) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> change;
    long status;
    const char* redirectError;  // nullptr: no redirect at all
  } cases[] = {
      {"foreign redirect URI", {{"redirect_uri", "https://evil.example/callback"}}, 400, nullptr},
      {"loopback by name", {{"redirect_uri", "http://localhost:5000/callback"}}, 400, nullptr},
      {"other path", {{"redirect_uri", "http://127.0.0.1:5000/other"}}, 400, nullptr},
      {"port out of range", {{"redirect_uri", "http://127.0.0.1:70000/callback"}}, 400, nullptr},
      {"unknown client", {{"client_id", "other-app"}}, 400, nullptr},
      {"no client", {{"client_id", "-"}}, 400, nullptr},
      {"plain challenge", {{"code_challenge_method", "plain"}}, 302, "invalid_request"},
      {"no challenge", {{"code_challenge", "-"}}, 302, "invalid_request"},
      {"short challenge", {{"code_challenge", "abc"}}, 302, "invalid_request"},
      {"implicit flow", {{"response_type", "token"}}, 302, "unsupported_response_type"},
  };
  // Each case changes a single parameter of the valid request, so a failure points to the
  // parameter named in c.name.
  for (const auto& c : cases) {
    Page page = fetch(authorizeURL(c.change));
    EXPECT_EQ(page.status, c.status) << c.name;
    // The Location must be exactly the callback with error first and state second. For "implicit
    // flow" that is ...callback?error=unsupported_response_type&state=st.
    if (c.redirectError) {
      EXPECT_EQ(page.location, std::string("http://127.0.0.1:5000/callback?error=") + c.redirectError + "&state=st")
          << c.name;
    } else {
      // Without a usable redirect the answer stays on the service and shows its invalid-request
      // page.
      EXPECT_TRUE(page.location.empty()) << c.name;
      EXPECT_THAT(page.body, HasSubstr("Неверный запрос на вход")) << c.name;
    }
  }
  // The unchanged request must render the sign-in form and set the CSRF cookie.
  Page good = fetch(authorizeURL({}));
  EXPECT_EQ(good.status, 200);
  EXPECT_THAT(good.body, HasSubstr("Вход в учётную запись"));
  EXPECT_THAT(good.cookie, HasSubstr("velmo_csrf="));
}

// Posts valid credentials with a broken cookie and csrf pairing in each case, and expects 403 with
// no redirect. Only the form's own cookie together with its own hidden field is accepted.
TEST_F(AccountService, TheFormNeedsItsCookieAndTheServersSignatureOfIt) {
  Page form = fetch(authorizeURL({}));
  // The form's hidden fields, csrf among them, are copied into the post, so only the email and
  // password need to be added.
  auto fields = test::hiddenFields(form.body);
  std::map<std::string, std::string> post(fields.begin(), fields.end());
  post["email"] = "alice@example.com";
  post["password"] = test::kAlicePassword;
  // A second load of the form gives a different cookie, which the last case pairs with the first
  // form's field.
  Page otherForm = fetch(authorizeURL({}));
  // The cases show that a matching pair alone is not enough. A planted cookie with the same value
  // in the field is refused, and so is the cookie's own value copied into the field. The field
  // must therefore be a value the service derives from its own cookie.
  struct Case {
    const char* name;
    std::string cookie;
    std::string csrf;
  } cases[] = {
      {"no cookie", "", post["csrf"]},
      {"a guessed cookie", "velmo_csrf=guess", post["csrf"]},
      {"a planted cookie with the same value in the form", "velmo_csrf=planted", "planted"},
      {"the cookie's own value in the form", form.cookie, form.cookie.substr(form.cookie.find('=') + 1)},
      {"another page's cookie", otherForm.cookie, post["csrf"]},
  };
  for (const auto& c : cases) {
    // Each case starts from the same post, so only csrf differs between cases.
    auto fieldsNow = post;
    fieldsNow["csrf"] = c.csrf;
    Page answer = fetch(base() + "/authorize", util::formEncode(fieldsNow), c.cookie, true);
    EXPECT_EQ(answer.status, 403) << c.name;
    EXPECT_TRUE(answer.location.empty()) << c.name;
  }
  // The untouched pairing redirects, which shows the 403s above came from the CSRF check and not
  // from the credentials.
  EXPECT_EQ(fetch(base() + "/authorize", util::formEncode(post), form.cookie, true).status, 302);

  // Over TLS the cookie must satisfy the prefix's rules, or browsers drop it.
  std::string secure = accounts::CsrfGuard(true).Issue().setCookie;
  // CsrfGuard(true) builds the cookie for TLS. The __Host- prefix requires Path=/ and Secure and
  // forbids Domain, and the next three checks test exactly those rules.
  EXPECT_TRUE(secure.starts_with("__Host-velmo_csrf=")) << secure;
  EXPECT_THAT(secure, HasSubstr("; Path=/;"));
  EXPECT_THAT(secure, HasSubstr("; Secure"));
  EXPECT_THAT(secure, ::testing::Not(HasSubstr("Domain")));
}

// One exchange succeeds and a reuse fails. Then three fresh codes are refused for one reason each,
// all with the same invalid_grant message.
TEST_F(AccountService, CodesWorkOnceWithTheirVerifierRedirectAndWithinAMinute) {
  auto proof = pkce::Generate();
  std::string code = codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback"));
  // 43 characters is what 32 bytes give in unpadded Base64.
  ASSERT_EQ(code.size(), 43u);
  auto tokens = exchange(code, proof.Verifier);
  ASSERT_TRUE(tokens) << tokens.error().message;
  // Access tokens last 900 seconds, and the other tests advance their clocks by that amount to
  // expire them.
  EXPECT_EQ(tokens->ExpiresIn, 900);
  EXPECT_NE(tokens->AccessToken, tokens->RefreshToken);
  auto reused = exchange(code, proof.Verifier);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().message, "token: invalid_grant");

  struct Case {
    const char* name;
    std::function<util::Result<login::TokenResponse>(const std::string& code)> exchange;
  } cases[] = {
      {"wrong verifier", [&](const std::string& c) { return exchange(c, pkce::Generate().Verifier); }},
      {"other redirect", [&](const std::string& c) { return exchange(c, proof.Verifier, "http://127.0.0.1:5001/callback"); }},
      {"expired", [&](const std::string& c) {
         // Moves the service clock just past one minute. This case runs last, so the shifted clock
         // affects no other case.
         serviceNow_ += 61;
         return exchange(c, proof.Verifier);
       }},
  };
  for (const auto& c : cases) {
    // Each case gets a code that has never been used, so it can fail only for its own reason.
    std::string fresh = codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback"));
    auto r = c.exchange(fresh);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, "token: invalid_grant") << c.name;
  }
}

// Replaying a code that was already exchanged revokes what that code produced. The first access
// token stops working and its refresh token is refused.
TEST_F(AccountService, AReplayedCodeEndsTheSignInItStarted) {
  auto proof = pkce::Generate();
  std::string code = codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback"));
  auto tokens = exchange(code, proof.Verifier);
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(api("/api/me", "Bearer " + tokens->AccessToken).status, 200);
  auto replayed = exchange(code, proof.Verifier);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(api("/api/me", "Bearer " + tokens->AccessToken).status, 401) << "the first exchange's tokens live on";
  EXPECT_FALSE(refresh(tokens->RefreshToken));
}

// Presenting the old refresh token again within kRefreshGrace seconds returns the same pair. After
// that period the same presentation counts as reuse and ends the sign-in.
TEST_F(AccountService, ARefreshAnswerLostOnTheWayIsGivenAgainWithinTheGracePeriod) {
  auto proof = pkce::Generate();
  auto tokens = exchange(codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback")), proof.Verifier);
  ASSERT_TRUE(tokens) << tokens.error().message;
  auto lost = refresh(tokens->RefreshToken);
  ASSERT_TRUE(lost) << lost.error().message;
  serviceNow_ += accounts::kRefreshGrace - 1;
  auto again = refresh(tokens->RefreshToken);
  ASSERT_TRUE(again) << "the old token within the grace period: " << again.error().message;
  EXPECT_EQ(std::tie(again->AccessToken, again->RefreshToken), std::tie(lost->AccessToken, lost->RefreshToken));
  // Expiry is counted from the first answer, so after kRefreshGrace - 1 seconds, 900 minus that
  // many seconds remain.
  EXPECT_EQ(again->ExpiresIn, 900 - (accounts::kRefreshGrace - 1));
  EXPECT_EQ(api("/api/me", "Bearer " + again->AccessToken).status, 200);

  // After it, the old token is a copy: the whole sign-in ends.
  serviceNow_ += 2;
  EXPECT_FALSE(refresh(tokens->RefreshToken));
  EXPECT_EQ(api("/api/me", "Bearer " + again->AccessToken).status, 401);
  // The rotated token is refused too, so the whole chain ends, not just the old token.
  EXPECT_FALSE(refresh(again->RefreshToken));
}

TEST_F(AccountService, TheApiWantsALiveTokenAndAnswersForTheCallersTeam) {
  auto proof = pkce::Generate();
  // The address is given in upper case with a trailing space, and /api/me reports it lower-case
  // and trimmed.
  auto bob = exchange(codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback", "BOB@example.com ",
                                          test::kBobPassword)),
                      proof.Verifier);
  ASSERT_TRUE(bob) << bob.error().message;

  Page me = api("/api/me", "Bearer " + bob->AccessToken);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(nlohmann::json::parse(me.body),
            nlohmann::json({{"email", "bob@example.com"}, {"team", "Склад"}, {"role", "member"}}));

  // None of these headers carries a usable Bearer token: empty, scheme only, an unknown token, the
  // right token under Basic, and the token with no scheme. Each must get 401 with a JSON error of
  // invalid_token.
  for (const std::string& auth : std::vector<std::string>{"", "Bearer", "Bearer nonsense", "Basic " + bob->AccessToken, bob->AccessToken}) {
    Page page = api("/api/computers", auth);
    EXPECT_EQ(page.status, 401) << auth;
    EXPECT_EQ(nlohmann::json::parse(page.body).value("error", ""), "invalid_token") << auth;
  }
  // 900 seconds is the token's whole lifetime, so it is refused from exactly that point.
  serviceNow_ += 900;
  EXPECT_EQ(api("/api/me", "Bearer " + bob->AccessToken).status, 401) << "expired";
}

TEST_F(AccountService, AWrongPasswordStaysOnThePageAndRepeatedOnesAreStopped) {
  std::string url = authorizeURL({});
  // Three wrong passwords reach FailuresPerAccountAndAddress. Each answer re-renders the form with
  // an error and keeps the typed email.
  for (int i = 0; i < 3; ++i) {
    Page page = test::signInThrough(url, {.email = "alice@example.com", .password = "nope"});
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("Неверная электронная почта или пароль."));
    EXPECT_THAT(page.body, HasSubstr("value=\"alice@example.com\""));
  }
  // The account is locked for now, even with the right password.
  Page locked = test::signInThrough(url, {.email = "alice@example.com", .password = test::kAlicePassword});
  EXPECT_EQ(locked.status, 429);
  EXPECT_THAT(locked.body, HasSubstr("Слишком много попыток входа"));
  // The address has attempts left for another account, until it too runs out.
  auto proof = pkce::Generate();
  // Bob succeeds from the same address, so Alice's lock applies to her account only.
  EXPECT_FALSE(codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback", "bob@example.com",
                                   test::kBobPassword)).empty());
  // Attempts for unknown accounts use up what remains of AttemptsPerAddress.
  for (int i = 0; i < 4; ++i)
    (void)test::signInThrough(url, {.email = "nobody" + std::to_string(i) + "@example.com", .password = "x"});
  // Once the address has run out, even Bob's right password gets 429.
  Page tooMany = test::signInThrough(url, {.email = "bob@example.com", .password = test::kBobPassword});
  EXPECT_EQ(tooMany.status, 429);
  // Fifteen minutes later on the service clock, a sign-in from the address succeeds again.
  serviceNow_ += 15 * 60;
  EXPECT_FALSE(codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback")).empty());
}

TEST_F(AccountService, AdministrationCommands) {
  // Runs an admin command on the fixture's database file, with input as stdin, which supplies the
  // password. It returns the exit code, stdout and stderr.
  auto run = [&](accounts::AdminRequest r, std::string input = "") {
    r.file = file();
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = accounts::RunAdmin(r, in, out, err);
    return std::tuple{code, out.str(), err.str()};
  };
  // The address is given with capitals, and the listing below shows it stored lower-case.
  auto [added, addOut, addErr] = run({.add = "Carol@Example.com", .team = "Склад", .role = "admin"}, "long enough pw\n");
  EXPECT_EQ(added, 0) << addErr;
  // The lower-case form of an existing address counts as a duplicate. Exit code 1 marks a request
  // refused by the data, here and for the short password and the missing account.
  auto [dup, dupOut, dupErr] = run({.add = "carol@example.com", .team = "Склад"}, "long enough pw\n");
  EXPECT_EQ(dup, 1);
  EXPECT_THAT(dupErr, HasSubstr("учётная запись уже существует"));
  EXPECT_EQ(std::get<0>(run({.add = "dave@example.com", .team = "Склад"}, "short\n")), 1);
  // Exit code 2 marks a malformed request: no team, an invalid address, or two actions at once.
  EXPECT_EQ(std::get<0>(run({.add = "dave@example.com"}, "long enough pw\n")), 2);
  EXPECT_EQ(std::get<0>(run({.add = "not-an-address", .team = "T"}, "long enough pw\n")), 2);
  EXPECT_EQ(std::get<0>(run({.remove = "x@y", .list = true})), 2);

  auto [listed, list, listErr] = run({.list = true});
  EXPECT_EQ(listed, 0);
  // Each line of the listing is email, team and role, separated by tabs.
  EXPECT_EQ(list,
            "alice@example.com\tЛаборатория\tadmin\nbob@example.com\tСклад\tmember\ncarol@example.com\tСклад\tadmin\n");

  auto proof = pkce::Generate();
  // Carol signs in with the password read from stdin.
  EXPECT_FALSE(codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback", "carol@example.com",
                                   "long enough pw")).empty());

  // A new password ends the sign-ins made with the old one.
  auto bob = exchange(codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback", "bob@example.com",
                                          test::kBobPassword)),
                      proof.Verifier);
  ASSERT_TRUE(bob);
  // Setting a new password for Bob succeeds, and his access token and refresh token from before
  // are both refused afterwards.
  EXPECT_EQ(std::get<0>(run({.password = "bob@example.com"}, "brand new password\n")), 0);
  EXPECT_EQ(api("/api/me", "Bearer " + bob->AccessToken).status, 401);
  auto refreshed = login::postToken({}, base(), {{"grant_type", "refresh_token"}, {"refresh_token", bob->RefreshToken}});
  EXPECT_FALSE(refreshed);

  EXPECT_EQ(std::get<0>(run({.remove = "carol@example.com"})), 0);
  // Removing an account that is already gone fails with 1.
  EXPECT_EQ(std::get<0>(run({.remove = "carol@example.com"})), 1);
  EXPECT_EQ(std::get<1>(run({.list = true})), "alice@example.com\tЛаборатория\tadmin\nbob@example.com\tСклад\tmember\n");
}

// Neither tokens nor Alice's password may appear as plain bytes in the database or its WAL. The
// file must be readable and writable by its owner only, and a file with a higher user_version must
// not open.
TEST_F(AccountService, TheFileKeepsOnlyHashesAndRefusesANewerSchema) {
  auto proof = pkce::Generate();
  auto tokens = exchange(codeOf(authorizeFor(proof.Challenge, "http://127.0.0.1:5000/callback")), proof.Verifier);
  ASSERT_TRUE(tokens);
  std::ifstream in(file(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Recent writes can sit in the WAL file, so it is read too. If the file is missing, the stream
  // adds nothing.
  std::ifstream wal(file() + "-wal", std::ios::binary);
  bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
  for (const std::string& secret : {tokens->AccessToken, tokens->RefreshToken, std::string(test::kAlicePassword)})
    EXPECT_EQ(bytes.find(secret), std::string::npos);
  // Masking with perms::all leaves only the permission bits, so exactly owner read plus owner
  // write passes.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  // Changes user_version directly through SQLite, after which OpenSQLiteStore must refuse the file
  // with its newer-version message.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto reopened = accounts::OpenSQLiteStore(file());
  ASSERT_FALSE(reopened);
  EXPECT_THAT(reopened.error().message, HasSubstr("более новой версией"));
}

// A store in memory (the fuzzer's, tests') leaves no file behind in the working folder.
TEST(SQLiteStore, AStoreInMemoryMakesNoFile) {
  // Switches into an empty per-process temporary folder, opens ":memory:" there, and switches
  // back. The folder must still be empty afterwards.
  const auto here = std::filesystem::current_path();
  const auto dir = std::filesystem::temp_directory_path() / ("velmo-memory-store-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  auto store = accounts::OpenSQLiteStore(":memory:");
  // The working directory is restored before the checks, so the rest of the process keeps its
  // original directory.
  std::filesystem::current_path(here);
  EXPECT_TRUE(store) << (store ? "" : store.error().message);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmo
