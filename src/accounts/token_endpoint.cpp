// "/token": a code and its verifier, or a refresh token, for new tokens. Each refresh token
// works once; one presented a second time means it was copied, so the whole sign-in it
// belongs to ends.

#include "accounts/responses.hpp"
#include "accounts/secrets.hpp"
#include "accounts/service.hpp"
#include "pkce/pkce.hpp"
#include "util/form.hpp"
#include "util/log.hpp"

namespace velmo::accounts {
namespace {

namespace http = boost::beast::http;

signal::HttpResponse invalidGrant(const signal::HttpRequest& req, std::string_view why) {
  return jsonError(req, 400, "invalid_grant", why);
}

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
  if (!clientID.empty() && clientID != kClientID) return jsonError(req, 401, "invalid_client", "неизвестное приложение");
  std::string grantType = field("grant_type");
  std::int64_t t = now();

  if (grantType == "authorization_code") {
    auto grant = store_->TakeCode(SecretHash(field("code")));
    if (!grant) return unavailable(req, grant.error());
    if (!*grant || (*grant)->expires <= t) return invalidGrant(req, "код недействителен");
    if ((*grant)->redirectURI != field("redirect_uri")) return invalidGrant(req, "адрес возврата не совпадает");
    if (!clientID.empty() && clientID != (*grant)->clientID) return invalidGrant(req, "код выдан другому приложению");
    std::string verifier = field("code_verifier");
    if (verifier.size() < 43 || verifier.size() > 128 || pkce::Challenge(verifier) != (*grant)->challenge)
      return invalidGrant(req, "code_verifier не подходит");
    auto signInID = store_->StartSignIn((*grant)->accountID, t);
    if (!signInID) return unavailable(req, signInID.error());
    return issueTokens(req, *signInID);
  }

  if (grantType == "refresh_token") {
    auto use = store_->UseRefresh(SecretHash(field("refresh_token")), t);
    if (!use) return unavailable(req, use.error());
    if (use->state == RefreshState::unknown) return invalidGrant(req, "refresh-токен недействителен");
    if (use->state == RefreshState::used) {
      if (auto st = store_->RevokeSignIn(use->signInID); !st) return unavailable(req, st.error());
      util::logf("[accounts] повторно предъявлен использованный refresh-токен: вход №{} учётной записи №{} отозван",
                 use->signInID, use->accountID);
      return invalidGrant(req, "refresh-токен уже использован");
    }
    return issueTokens(req, use->signInID);
  }

  return jsonError(req, 400, "unsupported_grant_type", "неизвестный grant_type");
}

signal::HttpResponse Service::issueTokens(const signal::HttpRequest& req, std::int64_t signInID) {
  std::int64_t t = now();
  std::string access = NewSecret();
  std::string refresh = NewSecret();
  if (auto st = store_->PutAccess(SecretHash(access), signInID, t + settings_.AccessLifetime); !st)
    return unavailable(req, st.error());
  if (auto st = store_->PutRefresh(SecretHash(refresh), signInID, t + settings_.RefreshLifetime); !st)
    return unavailable(req, st.error());
  auto res = jsonResponse(req, 200,
                          {{"access_token", access},
                           {"token_type", "Bearer"},
                           {"expires_in", settings_.AccessLifetime},
                           {"refresh_token", refresh}});
  res.set(http::field::pragma, "no-cache");
  return res;
}

}  // namespace velmo::accounts
