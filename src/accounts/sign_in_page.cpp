/*
 * Assembles pages by string concatenation: a shared head with inline style, then either the form
 * or a single message, then the shared foot. Every value taken from the request or the user goes
 * through htmlEscape before it lands in text or in a double-quoted attribute.
 */
#include "accounts/sign_in_page.hpp"

#include "accounts/responses.hpp"

namespace velmo::accounts {
namespace {

// Inline style only, which the HTML answers' style-src 'unsafe-inline' permits. The head ends by
// opening main, and kFoot closes it.
constexpr const char* kHead = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Вход — Velmo</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
font-family:system-ui,sans-serif;background:#f3f4f6;color:#111827}
main{background:#fff;padding:32px 36px;border-radius:12px;box-shadow:0 4px 24px rgba(0,0,0,.08);width:320px}
h1{margin:0 0 4px;font-size:24px}
p.sub{margin:0 0 20px;color:#6b7280}
label{display:block;margin:12px 0 4px;font-size:14px}
input[type=email],input[type=password]{width:100%;box-sizing:border-box;padding:9px 10px;border:1px solid #d1d5db;
border-radius:6px;font-size:15px}
.error{background:#fef2f2;color:#b91c1c;border:1px solid #fecaca;border-radius:6px;padding:8px 10px;margin:0 0 8px}
.buttons{display:flex;gap:8px;margin-top:20px}
button{flex:1;padding:9px;border:0;border-radius:6px;font-size:15px;cursor:pointer;background:#2563eb;color:#fff}
button.secondary{background:#e5e7eb;color:#111827}
</style></head><body><main><h1>Velmo</h1>
)";

constexpr const char* kFoot = "</main></body></html>\n";

// The value is escaped inside a double-quoted attribute, so a state such as a"b is posted back
// byte for byte: the browser decodes &quot; back to a quote.
std::string hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + htmlEscape(value) + "\">\n";
}

}  // namespace

std::string signInPage(const AuthRequest& r, const std::string& csrf, const std::string& email,
                       const std::string& error) {
  std::string page = kHead;
  page += "<p class=\"sub\">Вход в учётную запись</p>\n";
  // Shown only when set, so the first showing of the page has no error box.
  if (!error.empty()) page += "<p class=\"error\">" + htmlEscape(error) + "</p>\n";
  // Posts back to /authorize, a target that the form-action 'self' policy allows.
  page += "<form method=\"post\" action=\"/authorize\">\n";
  // The authorisation request travels in hidden fields, so the POST carries the same parameters as
  // the GET that showed the page.
  page += hidden("client_id", r.clientID);
  page += hidden("redirect_uri", r.redirectURI);
  page += hidden("response_type", r.responseType);
  page += hidden("code_challenge", r.challenge);
  page += hidden("code_challenge_method", r.challengeMethod);
  page += hidden("state", r.state);
  // The CSRF token rides with the form, so the POST can be matched to this page.
  page += hidden("csrf", csrf);
  // The e-mail is refilled after a failed attempt; the password field never gets a value.
  page += "<label for=\"email\">Электронная почта</label>\n"
          "<input type=\"email\" id=\"email\" name=\"email\" required autofocus autocomplete=\"username\" value=\"" +
          htmlEscape(email) + "\">\n";
  page += "<label for=\"password\">Пароль</label>\n"
          "<input type=\"password\" id=\"password\" name=\"password\" required autocomplete=\"current-password\">\n";
  // Both buttons submit under the name action; formnovalidate lets cancel go through with the
  // required fields empty.
  page += "<div class=\"buttons\"><button type=\"submit\" name=\"action\" value=\"login\">Войти</button>\n"
          "<button type=\"submit\" name=\"action\" value=\"cancel\" class=\"secondary\" formnovalidate>Отмена</button>"
          "</div>\n</form>\n";
  page += kFoot;
  return page;
}

// A form-less page with no hidden fields or CSRF token, just the escaped message between the
// shared head and foot.
std::string problemPage(const std::string& message) {
  return std::string(kHead) + "<p class=\"error\">" + htmlEscape(message) + "</p>\n" + kFoot;
}

}  // namespace velmo::accounts
