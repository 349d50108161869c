/*
 * Builds a fresh world for each test: an accounts store in a SQLite file under a new temporary
 * folder holding two accounts in two teams, an accounts::Service over that store whose clock is
 * the test's serviceNow_, and a Rendezvous server on a loopback port that mounts the service's
 * routes. TearDown takes these down in the reverse order. Tests sign in either through
 * login::Login, with a scripted browser on a thread of its own (platform, signIn), or by posting
 * the form by hand (authorizeFor, codeOf). A subclass changes settings through adjust, which runs
 * before the service is built. The service clock and clientClock are separate, so each side's time
 * can be moved on its own.
 */
#pragma once
// The real account service in a real rendezvous server on a loopback port, with its SQLite
// file in a temporary folder, two teams with one account each, and a service clock the test
// can move.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "accounts/password.hpp"
#include "accounts/service.hpp"
#include "accounts/sqlite_store.hpp"
#include "login/login.hpp"
#include "login/memory_store.hpp"
#include "pkce/pkce.hpp"
#include "support/rendezvous.hpp"
#include "test_browser.hpp"

namespace velmo::test {

inline constexpr const char* kAlicePassword = "correct horse battery";
inline constexpr const char* kBobPassword = "another staple 42";

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps parallel test processes apart, and the counter keeps tests within one
    // process apart, so no test opens another's database.
    dir_ = std::filesystem::temp_directory_path() /
           ("velmo-accounts-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    auto store = accounts::OpenSQLiteStore(file());
    ASSERT_TRUE(store) << store.error().message;
    store_ = *store;
    // Each password is hashed before it is stored, so the accounts look as the administration
    // command would leave them.
    ASSERT_TRUE(store_->AddAccount({.email = "alice@example.com", .team = "Лаборатория", .role = "admin",
                                    .passwordHash = *accounts::HashPassword(kAlicePassword)}));
    ASSERT_TRUE(store_->AddAccount({.email = "bob@example.com", .team = "Склад", .role = "member",
                                    .passwordHash = *accounts::HashPassword(kBobPassword)}));
    // The lambda reads the atomic on every call, so a test that moves serviceNow_ changes the
    // service's time at once, even for requests handled on server threads.
    settings_.Now = [this] { return serviceNow_.load(); };
    adjust(settings_);
    service_ = std::make_shared<accounts::Service>(store_, settings_);
    // The service adds its own routes to the server and supplies presence, so sign-in and
    // signalling share one port.
    server_ = std::make_unique<Rendezvous>(signal::Options{
        .Extra = [svc = service_](signal::Routes& r) { svc->Install(r); }, .Presence = service_->Presence()});
    ASSERT_TRUE(server_->ok()) << server_->error();
  }

  void TearDown() override {
    // Clearing the jthreads joins them, so any browser thread has finished before the server it
    // talks to is destroyed.
    browsers_.clear();
    server_.reset();
    service_.reset();
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Lets a test change the service's settings before it starts.
  virtual void adjust(accounts::Settings&) {}

  // The page the browser showed last, once its thread has ended.
  std::string lastPage() {
    // Joining every browser thread first ensures lastPage_ holds the final page and not one that
    // is still being written.
    browsers_.clear();
    std::lock_guard lock(pageMu_);
    return lastPage_;
  }

  std::string file() const { return (dir_ / "accounts.db").string(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::string signalURL() const { return server_->url(); }

  // A platform whose browser runs the script on a thread of its own.
  login::Platform platform(BrowserScript script) {
    return {.OpenBrowser =
                [this, script](const std::string& url) {
                  // Each OpenBrowser call adds a thread. These threads are joined only by lastPage
                  // or TearDown.
                  browsers_.emplace_back([this, url, script] {
                    Page last = signInThrough(url, script);
                    std::lock_guard lock(pageMu_);
                    lastPage_ = last.body;
                  });
                  return util::Status{};
                },
            .Store = tokens,
            .Now = [this] { return clientClock.now(); },
            .SignInWait = std::chrono::seconds(20)};
  }

  util::Result<std::shared_ptr<login::Session>> signIn(const char* email = "alice@example.com",
                                                       const char* password = kAlicePassword) {
    return login::Login({}, base(), platform({.email = email, .password = password}));
  }

  // Runs the page and its form by hand and returns the redirect's Location.
  std::string authorizeFor(const std::string& challenge, const std::string& redirectURI,
                           const std::string& email = "alice@example.com", const std::string& password = kAlicePassword) {
    std::string url = base() + "/authorize?" +
                      util::formEncode({{"client_id", "velmo-desktop"},
                                        {"code_challenge", challenge},
                                        {"code_challenge_method", "S256"},
                                        {"redirect_uri", redirectURI},
                                        {"response_type", "code"},
                                        {"state", "st"}});
    Page form = fetch(url);
    EXPECT_EQ(form.status, 200) << form.body;
    // The form's hidden fields are sent back with the credentials and action=login, together with
    // the form's cookie, as a browser would post them. The map keeps one value per name, so the
    // email and password set here replace any hidden field of the same name.
    auto post = hiddenFields(form.body);
    std::map<std::string, std::string> fields(post.begin(), post.end());
    fields["email"] = email;
    fields["password"] = password;
    fields["action"] = "login";
    Page answer = fetch(base() + "/authorize", util::formEncode(fields), form.cookie, true);
    EXPECT_EQ(answer.status, 302) << answer.body;
    return answer.location;
  }

  static std::string codeOf(const std::string& location) {
    // When the location has no '?', find returns npos, and npos + 1 wraps to 0, so the whole
    // string is decoded. A location that fails to decode, or that has no code, gives "".
    auto q = util::formDecode(location.substr(location.find('?') + 1));
    return q ? util::formValue(*q, "code").value_or("") : "";
  }

  std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
  ManualClock clientClock;
  // Service time, in seconds. It is atomic because it is read from server threads while the test
  // may write it.
  std::atomic<std::int64_t> serviceNow_{1'800'000'000};
  accounts::Settings settings_;
  std::shared_ptr<accounts::Store> store_;

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::shared_ptr<accounts::Service> service_;
  std::unique_ptr<Rendezvous> server_;
  std::vector<std::jthread> browsers_;
  std::mutex pageMu_;  // guards lastPage_
  std::string lastPage_;
};

}  // namespace velmo::test
