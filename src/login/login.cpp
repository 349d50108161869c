/*
 * Carries out sign-in against the account service. Login runs the authorization-code flow with
 * PKCE. It makes a verifier, challenge and state, starts a CallbackServer, opens the browser at
 * base + "/authorize" and waits on the server's outcomes. It then exchanges the code through
 * postToken, stores the refresh token and builds the Session with newSession, which fetches
 * /api/me. Restore skips the browser and exchanges the stored refresh token instead.
 * BaseFromSignal derives base from the rendezvous URL.
 */
#include "login/login.hpp"

#include <nlohmann/json.hpp>

#include <regex>

#include "login/browser.hpp"
#include "login/callback_server.hpp"
#include "login/http_client.hpp"
#include "pkce/pkce.hpp"
#include "util/form.hpp"

namespace velmo::login {

Platform SystemPlatform() {
  return {.OpenBrowser = openBrowser,
          .Store = SystemTokenStore(),
          .Now = [] { return std::chrono::steady_clock::now(); },
          .SignInWait = kSignInWait};
}

std::string BaseFromSignal(const std::string& signalURL) {
  static const std::regex form("([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([/?#].*)?");
  std::smatch m;
  if (!std::regex_match(signalURL, m, form)) return "";
  std::string scheme = m[1];
  std::string host = m[2];
  // Cuts the user info at the last "@", so only host and port remain.
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // Host and port as a URL parser would accept them: no blanks or control characters, a
  // closed bracket around an IPv6 address, digits after the port's colon.
  static const std::regex hostForm(R"((\[[0-9A-Fa-f:.]+\]|[^\[\]\s:@]*)(:[0-9]*)?)");
  if (!std::regex_match(host, hostForm)) return "";
  // Only the scheme is lower-cased; the host keeps its letter case.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "ws") scheme = "http";
  else if (scheme == "wss") scheme = "https";
  return scheme + "://" + host;
}

util::Result<TokenResponse> postToken(std::stop_token stop, const std::string& base,
                                      const std::map<std::string, std::string>& form) {
  auto answer = sendRequest(stop, {.method = "POST",
                                   .url = base + "/token",
                                   .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                   .body = util::formEncode(form)});
  if (!answer) return std::unexpected(answer.error());
  TokenResponse tokens;
  try {
    auto body = nlohmann::json::parse(answer->body);
    if (!body.is_object()) return util::fail("token: ответ не JSON-объект");
    // A missing or null member reads as empty. A value that is not a string throws and is caught
    // below.
    auto text = [&](const char* key) {
      auto it = body.find(key);
      return it == body.end() || it->is_null() ? std::string() : it->get<std::string>();
    };
    tokens.AccessToken = text("access_token");
    tokens.RefreshToken = text("refresh_token");
    tokens.Error = text("error");
    if (auto it = body.find("expires_in"); it != body.end() && !it->is_null()) {
      if (!it->is_number_integer()) return util::fail("token: expires_in не целое число");
      tokens.ExpiresIn = it->get<std::int64_t>();
    }
  } catch (const nlohmann::json::exception& e) {
    return util::fail(std::string("token: ") + e.what());
  }
  // An error member fails the call even when an access token came with it.
  if (!tokens.Error.empty()) return util::fail("token: " + tokens.Error);
  if (tokens.AccessToken.empty()) return util::fail("token: пустой ответ");
  return tokens;
}

util::Result<std::shared_ptr<Session>> newSession(std::stop_token stop, const std::string& base,
                                                  const TokenResponse& tokens, const Platform& platform) {
  auto session = std::make_shared<Session>(base, tokens, platform);
  if (auto me = session->fetchMe(stop); !me) return std::unexpected(me.error());
  return session;
}

util::Result<std::shared_ptr<Session>> Login(std::stop_token stop, const std::string& base, const Platform& platform) {
  pkce::Pair proof = pkce::Generate();
  // The state travels in the authorize URL and must come back unchanged; the callback server
  // compares it exactly.
  std::string state = pkce::RandomToken();
  auto server = CallbackServer::Start(state);
  if (!server) return std::unexpected(server.error());
  std::string redirectURI = (*server)->RedirectURI();
  std::string url = base + "/authorize?" +
                    util::formEncode({{"client_id", kClientID},
                                      {"code_challenge", proof.Challenge},
                                      {"code_challenge_method", "S256"},
                                      {"redirect_uri", redirectURI},
                                      {"response_type", "code"},
                                      {"state", state}});
  if (auto opened = platform.OpenBrowser(url); !opened)
    return util::fail("не удалось открыть браузер: " + opened.error().message);

  // Waits at most SignInWait and wakes early when stop fires.
  auto outcome = (*server)->Outcomes().recvFor(platform.SignInWait, stop);
  if (outcome.status == util::RecvStatus::stopped) return util::fail(kCanceled);
  // Any other receive status, such as the wait running out, is reported as a timeout.
  if (outcome.status != util::RecvStatus::value) return util::fail("истекло время ожидания входа");
  if (!*outcome.value) return std::unexpected(outcome.value->error());
  // Destroying the server stops its thread and frees the port before the token exchange starts.
  server->reset();  // the browser has its page; nothing more comes to the loopback port

  auto tokens = postToken(stop, base,
                          {{"grant_type", "authorization_code"},
                           {"code", **outcome.value},
                           {"code_verifier", proof.Verifier},
                           {"redirect_uri", redirectURI}});
  if (!tokens) return std::unexpected(tokens.error());
  (void)platform.Store->Set(tokens->RefreshToken);
  // If fetching the identity fails, Login fails even though the refresh token is already stored.
  return newSession(stop, base, *tokens, platform);
}

util::Result<std::shared_ptr<Session>> Restore(std::stop_token stop, const std::string& base,
                                               const Platform& platform) {
  auto stored = platform.Store->Get();
  // A store read error or an empty token fails without deleting anything.
  if (!stored || stored->empty()) return util::fail("нет сохранённого входа");
  auto tokens = postToken(stop, base, {{"grant_type", "refresh_token"}, {"refresh_token", *stored}});
  if (!tokens) {
    // A refusal and an unreachable service alike end the stored sign-in; a caller that gave
    // up (the program is closing) has learnt nothing about the token and keeps it.
    if (tokens.error().message != kCanceled) (void)platform.Store->Delete();
    return std::unexpected(tokens.error());
  }
  (void)platform.Store->Set(tokens->RefreshToken);
  return newSession(stop, base, *tokens, platform);
}

}  // namespace velmo::login
