#pragma once
// Signing in to the account service at the rendezvous server's host, and the account API.
//
// Threading:
// - Login, Restore, Session::AccessToken, ListComputers, AddComputer and ReportSession block
//   on the network (Login also waits for the browser, up to 180 s). Run them on a worker
//   thread, never on the UI thread; each gives up when its stop_token fires.
// - Logout blocks briefly on the credential store (at most a few seconds), never on the
//   service.
// - BaseFromSignal is pure and may run anywhere.
// - A Session is shared by many threads at once: every method may be called from any thread.
//   Email, Team and Role are fixed when the session is made and only read afterwards.
//   Concurrent callers of AccessToken that find the token stale cause one refresh and all
//   use its result.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "login/token_store.hpp"
#include "util/error.hpp"

namespace velmo::login {

inline constexpr const char* kClientID = "velmo-desktop";
inline constexpr std::chrono::seconds kSignInWait{180};
inline constexpr std::chrono::seconds kRefreshMargin{60};

// What a sign-in needs from the machine. SystemPlatform() is the real one; tests play the
// browser, keep the token in memory and move the clock. Store and Now must be set;
// OpenBrowser is needed by Login only.
struct Platform {
  std::function<util::Status(const std::string& url)> OpenBrowser;
  std::shared_ptr<TokenStore> Store;
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::chrono::steady_clock::duration SignInWait = kSignInWait;
};

Platform SystemPlatform();

// One entry of the team's address book.
struct Computer {
  std::string ConnID;  // the nine-digit ID a viewer dials
  std::string Name;
  std::string Group;
  bool Online = false;
};

// One finished incoming session, as the host's journal has it.
struct SessionReport {
  std::string Peer;
  std::int64_t Started = 0;  // Unix seconds
  std::int64_t Ended = 0;
  bool Control = false;
  bool Clipboard = false;
  bool Files = false;
  bool Relayed = false;
  std::string Reason;
};

// The answer of the token endpoint.
struct TokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::int64_t ExpiresIn = 0;
  std::string Error;
};

class Session {
 public:
  Session(std::string base, const TokenResponse& tokens, Platform platform);

  // From "/api/me".
  std::string Email;
  std::string Team;
  std::string Role;

  const std::string& Base() const { return base_; }

  // A valid access token, refreshed first when it expires within 60 seconds. On failure the
  // session keeps its tokens and the stored token stays.
  util::Result<std::string> AccessToken(std::stop_token stop);

  // Forgets the stored refresh token; nothing is sent to the service.
  void Logout();

  util::Result<std::vector<Computer>> ListComputers(std::stop_token stop);
  util::Status AddComputer(std::stop_token stop, const std::string& deviceKey, const std::string& connID,
                           const std::string& name, const std::string& group);
  util::Status ReportSession(std::stop_token stop, const SessionReport& report);

  // Fills Email, Team and Role with the current access token as it is.
  util::Status fetchMe(std::stop_token stop);

 private:
  const std::string base_;
  const Platform platform_;
  std::mutex tokenMu_;  // guards access_, accessExp_ and refresh_, across a whole refresh
  std::string access_;
  std::chrono::steady_clock::time_point accessExp_;
  std::string refresh_;
};

// The service's base URL: the rendezvous URL's scheme (ws → http, wss → https) and host with
// its port; empty when the URL does not parse.
std::string BaseFromSignal(const std::string& signalURL);

// Interactive sign-in in the system browser.
util::Result<std::shared_ptr<Session>> Login(std::stop_token stop, const std::string& base,
                                             const Platform& platform = SystemPlatform());

// Silent sign-in with the stored refresh token; any failure deletes the stored token.
util::Result<std::shared_ptr<Session>> Restore(std::stop_token stop, const std::string& base,
                                               const Platform& platform = SystemPlatform());

// POSTs the form to base + "/token"; succeeds only with an access token and no error.
util::Result<TokenResponse> postToken(std::stop_token stop, const std::string& base,
                                      const std::map<std::string, std::string>& form);

// A session for the tokens, with its identity fetched.
util::Result<std::shared_ptr<Session>> newSession(std::stop_token stop, const std::string& base,
                                                  const TokenResponse& tokens, const Platform& platform);

}  // namespace velmo::login
