// "/token": a code and its verifier, or a refresh token, for new tokens. Each code and each
// refresh token works once; one presented a second time means it was copied, so the whole
// sign-in it belongs to ends. The one exception: a refresh token presented again within the
// grace period after its rotation gets the pair that replaced it (the first answer may have
// been lost on the way).

#include <algorithm>

#include "accounts/responses.hpp"
#include "accounts/secrets.hpp"
#include "accounts/service.hpp"
#include "pkce/pkce.hpp"
#include "util/form.hpp"
#include "util/log.hpp"

namespace velmo::accounts {
namespace {

namespace http = boost::beast::http;

// Every refused code or refresh token ends here, so the client sees the same 400 "invalid_grant"
// whatever the cause and only the text of `why` differs.
signal::HttpResponse invalidGrant(const signal::HttpRequest& req, std::string_view why) {
  return jsonError(req, 400, "invalid_grant", why);
}

// A store failure is logged with its own message on the server, while the client gets only a
// generic 500; it is kept apart from invalid_grant because the grant may still be good and a retry
// can succeed.
signal::HttpResponse unavailable(const signal::HttpRequest& req, const util::Error& e) {
  util::logf("[accounts] {}", e.message);
  return jsonError(req, 500, "server_error", "служба учётных записей недоступна");
}

}  // namespace

signal::HttpResponse Service::token(const signal::HttpRequest& req) {
  if (req.method() != http::verb::post) return jsonError(req, 405, "invalid_request", "нужен POST");
  sweepNowAndThen();
  auto form = util::formDecode(req.body());
  if (!form) return jsonError(req, 400, "invalid_request", "неверная форма");
  auto field = [&](const char* name) { return util::formValue(*form, name).value_or(""); };
  std::string clientID = field("client_id");
  // An empty client_id is accepted; only a non-empty one has to match kClientID.
  if (!clientID.empty() && clientID != kClientID) return jsonError(req, 401, "invalid_client", "неизвестное приложение");
  std::string grantType = field("grant_type");
  std::int64_t t = now();

  if (grantType == "authorization_code") {
    std::string codeHash = SecretHash(field("code"));
    // TakeCode counts this use in the same step, so of two requests racing with one code only one
    // can see uses equal to 1.
    auto grant = store_->TakeCode(codeHash);
    if (!grant) return unavailable(req, grant.error());
    // Unknown and expired codes are refused before the replay check, so an expired code presented
    // again revokes nothing; a code whose `expires` equals now already counts as expired.
    if (!*grant || (*grant)->expires <= t) return invalidGrant(req, "код недействителен");
    if ((*grant)->uses > 1) {
      // signInID is still 0 when the first use was refused before BindCode (for example, a wrong
      // verifier), so there is no sign-in to end.
      if ((*grant)->signInID != 0) {
        if (auto st = store_->RevokeSignIn((*grant)->signInID); !st) return unavailable(req, st.error());
        util::logf("[accounts] код предъявлен повторно: вход №{} учётной записи №{} отозван", (*grant)->signInID,
                   (*grant)->accountID);
      }
      return invalidGrant(req, "код уже использован");
    }
    // A missing redirect_uri reads as "" and is compared exactly, with no normalisation.
    if ((*grant)->redirectURI != field("redirect_uri")) return invalidGrant(req, "адрес возврата не совпадает");
    if (!clientID.empty() && clientID != (*grant)->clientID) return invalidGrant(req, "код выдан другому приложению");
    std::string verifier = field("code_verifier");
    // The length bounds are checked before the challenge is computed, so a 42- or 129-character
    // verifier is refused without hashing.
    if (verifier.size() < 43 || verifier.size() > 128 || pkce::Challenge(verifier) != (*grant)->challenge)
      return invalidGrant(req, "code_verifier не подходит");
    auto signInID = store_->StartSignIn((*grant)->accountID, t);
    if (!signInID) return unavailable(req, signInID.error());
    // The code is bound only after the sign-in exists, so a later replay of this code finds the
    // sign-in and ends it.
    if (auto st = store_->BindCode(codeHash, *signInID); !st) return unavailable(req, st.error());
    auto issued = issueTokens(*signInID);
    if (!issued) return unavailable(req, issued.error());
    return tokenAnswer(req, *issued);
  }

  if (grantType == "refresh_token") {
    std::string tokenHash = SecretHash(field("refresh_token"));
    auto use = store_->UseRefresh(tokenHash, t);
    if (!use) return unavailable(req, use.error());
    if (use->state == RefreshState::unknown) return invalidGrant(req, "refresh-токен недействителен");
    // A used token gets the pair that replaced it if rotations_ still holds it for this time;
    // otherwise the replay ends the sign-in.
    if (use->state == RefreshState::used) {
      if (auto again = rotations_.Replacement(tokenHash, t)) return tokenAnswer(req, *again);
      if (auto st = store_->RevokeSignIn(use->signInID); !st) return unavailable(req, st.error());
      util::logf("[accounts] повторно предъявлен использованный refresh-токен: вход №{} учётной записи №{} отозван",
                 use->signInID, use->accountID);
      return invalidGrant(req, "refresh-токен уже использован");
    }
    // The new pair belongs to the same sign-in, and it is remembered only after it is stored, so a
    // retry of this token within the grace period gets exactly this pair.
    auto issued = issueTokens(use->signInID);
    if (!issued) return unavailable(req, issued.error());
    rotations_.Remember(tokenHash, *issued, t);
    return tokenAnswer(req, *issued);
  }

  return jsonError(req, 400, "unsupported_grant_type", "неизвестный grant_type");
}

util::Result<IssuedTokens> Service::issueTokens(std::int64_t signInID) {
  std::int64_t t = now();
  // Both secrets are new and only their hashes reach the store; the refresh expiry, t +
  // RefreshLifetime, is stored but not returned in IssuedTokens.
  IssuedTokens issued{NewSecret(), NewSecret(), t + settings_.AccessLifetime};
  if (auto st = store_->PutAccess(SecretHash(issued.access), signInID, issued.accessExpires); !st)
    return std::unexpected(st.error());
  if (auto st = store_->PutRefresh(SecretHash(issued.refresh), signInID, t + settings_.RefreshLifetime); !st)
    return std::unexpected(st.error());
  return issued;
}

signal::HttpResponse Service::tokenAnswer(const signal::HttpRequest& req, const IssuedTokens& tokens) {
  auto res = jsonResponse(req, 200,
                          {{"access_token", tokens.access},
                           {"token_type", "Bearer"},
                           {"expires_in", std::max<std::int64_t>(tokens.accessExpires - now(), 0)},
                           {"refresh_token", tokens.refresh}});
  res.set(http::field::pragma, "no-cache");
  return res;
}

}  // namespace velmo::accounts
