/*
 * Keeps the access and refresh tokens of a signed-in session. AccessToken returns the current
 * access token until it is within kRefreshMargin of expiry. Then it trades the refresh token at
 * the token endpoint for a new pair and saves the new refresh token to the platform's store.
 * Logout clears only the stored token.
 */
#include "login/login.hpp"

namespace velmo::login {

Session::Session(std::string base, const TokenResponse& tokens, Platform platform)
    : base_(std::move(base)),
      platform_(std::move(platform)),
      access_(tokens.AccessToken),
      accessExp_(platform_.Now() + std::chrono::seconds(tokens.ExpiresIn)),
      refresh_(tokens.RefreshToken) {}

util::Result<std::string> Session::AccessToken(std::stop_token stop) {
  // Held across the refresh, so callers that arrive meanwhile wait and use its result.
  std::lock_guard lock(tokenMu_);
  // Renews early: with a margin of, say, 60 s, a token that expires at t = 3600 s is renewed from
  // t = 3540 s.
  if (platform_.Now() < accessExp_ - kRefreshMargin) return access_;
  auto tokens = postToken(stop, base_, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_}});
  if (!tokens) return std::unexpected(tokens.error());
  access_ = tokens->AccessToken;
  accessExp_ = platform_.Now() + std::chrono::seconds(tokens->ExpiresIn);
  refresh_ = tokens->RefreshToken;
  (void)platform_.Store->Set(refresh_);
  return access_;
}

void Session::Logout() { (void)platform_.Store->Delete(); }

}  // namespace velmo::login
