#pragma once
// The account service that the rendezvous server can serve on its own listener: the
// sign-in page and the token endpoint of the browser sign-in (authorisation code with PKCE
// for the desktop client), and the account API (identity, the team's address book with
// online markers from the server's presence, session reports).
//
// Handlers run on the server's threads and may run concurrently; the store and the
// counters are safe for that.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "accounts/attempts.hpp"
#include "accounts/csrf.hpp"
#include "accounts/password_checks.hpp"
#include "accounts/presence.hpp"
#include "accounts/refusal_log.hpp"
#include "accounts/rotations.hpp"
#include "accounts/store.hpp"
#include "signal/server.hpp"

namespace velmo::accounts {

inline constexpr const char* kClientID = "velmo-desktop";

// How long a rotated refresh token still gets the pair that replaced it.
inline constexpr std::int64_t kRefreshGrace = 30;

struct Settings {
  std::function<std::int64_t()> Now;  // Unix seconds; the system clock when empty
  std::int64_t AccessLifetime = 15 * 60;
  std::int64_t RefreshLifetime = 30 * 24 * 60 * 60;  // renewed with every refresh
  std::int64_t CodeLifetime = 60;
  int AttemptsPerAddress = 20;  // sign-in attempts per client address in AttemptWindow
  // Wrong passwords for one account from one client address in AttemptWindow. Counted per
  // account alone, anyone who knows an e-mail address could keep its owner out.
  int FailuresPerAccountAndAddress = 5;
  std::int64_t AttemptWindow = 15 * 60;
  // What one team may keep: its address book is answered whole, so it stays small enough for
  // that; its oldest session reports go.
  std::int64_t MaxComputersPerTeam = 2000;
  std::int64_t MaxSessionsPerTeam = 10000;
  int WritesPerMinute = 60;  // POSTs to "/api/computers" and "/api/sessions" per account
  // Password checks (one core for tens of milliseconds each) at once, and waiting behind
  // them; more are refused with 503 at once.
  int PasswordChecksAtOnce = 1;
  int PasswordChecksWaiting = 2;
  bool OverTLS = false;  // the server's own TLS: the form's cookie gets "__Host-" and Secure
};

class Service {
 public:
  explicit Service(std::shared_ptr<Store> store, Settings settings = {});

  // Adds "/authorize", "/token", "/api/me", "/api/computers" and "/api/sessions".
  void Install(signal::Routes& routes);
  // To be handed to the server as its presence sink.
  std::shared_ptr<OnlineSet> Presence() const { return online_; }

  signal::HttpResponse authorize(const signal::HttpRequest& req, const std::string& clientAddr);
  signal::HttpResponse token(const signal::HttpRequest& req);
  signal::HttpResponse me(const signal::HttpRequest& req);
  signal::HttpResponse computers(const signal::HttpRequest& req);
  signal::HttpResponse sessions(const signal::HttpRequest& req);

 private:
  std::int64_t now() const;
  util::Result<std::optional<Account>> caller(const signal::HttpRequest& req);
  // Counts one write to the API by the account; false once its minute's allowance is used.
  bool allowWrite(const Account& account);
  signal::HttpResponse signIn(const signal::HttpRequest& req, const std::string& clientAddr);
  // New access and refresh tokens of a sign-in, stored as hashes.
  util::Result<IssuedTokens> issueTokens(std::int64_t signInID);
  // The token endpoint's JSON answer with them.
  signal::HttpResponse tokenAnswer(const signal::HttpRequest& req, const IssuedTokens& tokens);
  void sweepNowAndThen();

  std::shared_ptr<Store> store_;
  Settings settings_;
  std::shared_ptr<OnlineSet> online_ = std::make_shared<OnlineSet>();
  AttemptCounter perAddress_;
  AttemptCounter perAccountAndAddress_;
  AttemptCounter writesPerAccount_;
  PasswordChecks passwordChecks_;
  CsrfGuard csrf_;
  std::atomic<std::int64_t> nextSweep_{0};
  RefusalLog refusals_{60};
  RecentRotations rotations_{kRefreshGrace};
};

// Opens the store in file and hooks a service into the server's routes and presence.
// The options' TLS files, when set, make the service's cookies Secure.
util::Result<std::shared_ptr<Service>> Attach(const std::string& file, signal::Options& options);

}  // namespace velmo::accounts
