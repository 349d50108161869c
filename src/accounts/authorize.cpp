// "/authorize": the sign-in page (GET) and its form (POST). A good password sends the
// browser to the application's loopback port with a one-time code; "Отмена" sends it there
// with error=access_denied.

#include <algorithm>
#include <cctype>

#include "accounts/auth_request.hpp"
#include "accounts/password.hpp"
#include "accounts/responses.hpp"
#include "accounts/secrets.hpp"
#include "accounts/service.hpp"
#include "accounts/sign_in_page.hpp"
#include "util/form.hpp"
#include "util/log.hpp"
#include "util/net_range.hpp"
#include "util/quote.hpp"

namespace velmo::accounts {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kMaxEmail = 254;  // the longest address mail can deliver

std::string normalizedEmail(std::string email) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  email.erase(email.begin(), std::find_if(email.begin(), email.end(), notSpace));
  email.erase(std::find_if(email.rbegin(), email.rend(), notSpace).base(), email.end());
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return email;
}

}  // namespace

// POST is the submitted form; GET checks the query and serves a form with a fresh CSRF pair.
signal::HttpResponse Service::authorize(const signal::HttpRequest& req, const std::string& clientAddr) {
  if (req.method() == http::verb::post) return signIn(req, clientAddr);
  if (req.method() != http::verb::get) return htmlResponse(req, 405, problemPage("Метод не поддерживается."));

  // The target holds path and query; without a '?' an empty query is decoded, and it then fails
  // the client check.
  std::string_view target(req.target().data(), req.target().size());
  auto question = target.find('?');
  auto params = util::formDecode(question == std::string_view::npos ? "" : target.substr(question + 1));
  if (!params) return htmlResponse(req, 400, problemPage("Неверный запрос на вход."));
  AuthRequest request = authRequestFrom(*params);
  AuthCheck check = checkAuthRequest(request);
  if (check.kind == AuthCheck::shown) return htmlResponse(req, 400, problemPage("Неверный запрос на вход: " + check.error + "."));
  if (check.kind == AuthCheck::redirected) return redirect(req, redirectWith(request, {{"error", check.error}}));

  // The form must come back with the signature of this cookie, which another site can
  // neither read nor make.
  CsrfGuard::Issued csrf = csrf_.Issue();
  auto res = htmlResponse(req, 200, signInPage(request, csrf.formValue, "", ""));
  // The cookie goes out on the same response whose page carries the nonce's signature.
  res.set(http::field::set_cookie, csrf.setCookie);
  return res;
}

// The steps run cheapest first: the address size, the request check, CSRF, cancel and the rate
// limits all come before any store look-up or Argon2 work.
signal::HttpResponse Service::signIn(const signal::HttpRequest& req, const std::string& clientAddr) {
  auto form = util::formDecode(req.body());
  if (!form) return htmlResponse(req, 400, problemPage("Неверный запрос на вход."));
  // No account has a longer address: refused before it costs a look-up, a hash or a log line.
  if (std::size_t size = util::formValue(*form, "email").value_or("").size(); size > kMaxEmail) {
    refusals_.write("long-email", fmt::format("адрес длиннее {} байт ({}) с {}", kMaxEmail, size, clientAddr), now());
    return htmlResponse(req, 400, problemPage("Неверный запрос на вход."));
  }
  AuthRequest request = authRequestFrom(*form);
  AuthCheck check = checkAuthRequest(request);
  if (check.kind == AuthCheck::shown) return htmlResponse(req, 400, problemPage("Неверный запрос на вход: " + check.error + "."));
  if (check.kind == AuthCheck::redirected) return redirect(req, redirectWith(request, {{"error", check.error}}));

  std::string csrf = util::formValue(*form, "csrf").value_or("");
  // Cancel is honoured only after this check, so another site cannot press either button.
  if (!csrf_.Check(req, csrf))
    return htmlResponse(req, 403, problemPage("Страница входа устарела. Начните вход в приложении заново."));

  if (util::formValue(*form, "action").value_or("") == "cancel")
    return redirect(req, redirectWith(request, {{"error", "access_denied"}}));

  std::string email = normalizedEmail(util::formValue(*form, "email").value_or(""));
  std::string password = util::formValue(*form, "password").value_or("");
  std::int64_t t = now();
  std::string client = util::clientBlock(clientAddr);  // an IPv6 client counts by its /64
  // Limits repeated guesses at one account from one client block, separately from the per-client
  // total.
  std::string accountFromAddress = email + '\n' + client;
  // Limited attempts are refused before any hash is computed. The form keeps its CSRF value, so it
  // can be sent again as it is.
  if (perAddress_.Exhausted(client, t) || perAccountAndAddress_.Exhausted(accountFromAddress, t)) {
    refusals_.write("too-many", fmt::format("слишком много попыток входа: {} с {}", util::quoteShort(email), clientAddr), t);
    return htmlResponse(req, 429, signInPage(request, csrf, email, "Слишком много попыток входа. Попробуйте позже."));
  }

  auto account = store_->FindAccount(email);
  if (!account) {
    util::logf("[accounts] {}", account.error().message);
    return htmlResponse(req, 500, problemPage("Служба учётных записей недоступна."));
  }
  // An unknown address costs as much time as a wrong password.
  auto matches = passwordChecks_.Verify(*account ? (*account)->passwordHash : DecoyHash(), password);
  if (!matches) {
    refusals_.write("busy", fmt::format("проверки паролей заняты, вход отложен: {} с {}", util::quoteShort(email), clientAddr), t);
    auto res = htmlResponse(req, 503, signInPage(request, csrf, email, "Служба занята. Попробуйте ещё раз через несколько секунд."));
    res.set(http::field::retry_after, "5");
    return res;
  }
  // Every checked attempt counts against the client block, successful or not. The
  // account-and-address count grows only on failure and is cleared on success.
  perAddress_.Count(client, t);
  // Needs a real account as well, so a match against the decoy hash can never sign in.
  bool good = *account && *matches;
  if (!good) {
    perAccountAndAddress_.Count(accountFromAddress, t);
    refusals_.write("wrong-password", fmt::format("неверный пароль: {} с {}", util::quoteShort(email), clientAddr), t);
    return htmlResponse(req, 200, signInPage(request, csrf, email, "Неверная электронная почта или пароль."));
  }
  perAccountAndAddress_.Forget(accountFromAddress);

  // Only the hash of the code is stored. The code is bound to the client, the redirect URI and the
  // PKCE challenge, and expires CodeLifetime seconds from now.
  std::string code = NewSecret();
  auto put = store_->PutCode(SecretHash(code), {.accountID = (*account)->id, .clientID = request.clientID,
                                                .redirectURI = request.redirectURI, .challenge = request.challenge,
                                                .expires = t + settings_.CodeLifetime});
  if (!put) {
    util::logf("[accounts] {}", put.error().message);
    return htmlResponse(req, 500, problemPage("Служба учётных записей недоступна."));
  }
  util::logf("[accounts] вход: {} с {}", util::quoteShort(email), clientAddr);
  return redirect(req, redirectWith(request, {{"code", code}}));
}

}  // namespace velmo::accounts
