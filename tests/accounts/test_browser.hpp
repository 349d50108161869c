#pragma once
// A browser for tests: fetches the sign-in page, keeps its cookie, submits the form and
// follows the redirect to the application's loopback port, as a person at a browser would.

#include <curl/curl.h>

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "util/form.hpp"

namespace velmo::test {

struct Page {
  long status = 0;
  std::string body;
  std::string location;  // of a redirect
  std::string cookie;    // "name=value" of Set-Cookie
  std::string retryAfter;
};

inline std::size_t appendBody(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

inline std::size_t readHeader(char* data, std::size_t size, std::size_t n, void* out) {
  auto* page = static_cast<Page*>(out);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "location") page->location = value;
    if (name == "set-cookie") page->cookie = value.substr(0, value.find(';'));
    if (name == "retry-after") page->retryAfter = value;
  }
  return size * n;
}

// One request, redirects not followed; from another loopback address when `from` is given.
inline Page fetch(const std::string& url, const std::string& postBody = "", const std::string& cookie = "",
                  bool post = false, const std::string& from = "") {
  Page page;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &page.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &readHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &page);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (!cookie.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
  if (!from.empty()) curl_easy_setopt(c, CURLOPT_INTERFACE, from.c_str());
  if (post || !postBody.empty()) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody.c_str());
  }
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &page.status);
  curl_easy_cleanup(c);
  return page;
}

// The hidden fields of the page's form.
inline std::map<std::string, std::string> hiddenFields(const std::string& html) {
  std::map<std::string, std::string> fields;
  static const std::regex hidden(R"re(<input type="hidden" name="([a-z_]+)" value="([^"]*)">)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), hidden); it != std::sregex_iterator(); ++it) {
    std::string value = (*it)[2];
    for (auto [entity, ch] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
      for (auto pos = value.find(entity); pos != std::string::npos; pos = value.find(entity, pos + 1))
        value.replace(pos, std::string(entity).size(), ch);
    }
    fields[(*it)[1]] = value;
  }
  return fields;
}

// What the person at the browser does on the sign-in page.
struct BrowserScript {
  std::string email;
  std::string password;
  bool cancel = false;
  std::string from;  // the browser's address, when not 127.0.0.1
  // Changes the redirect before the browser follows it (a forged or mixed-up answer).
  std::function<std::string(std::string)> tamper;
};

// Fetches the authorisation URL and submits the form; returns the service's answer.
inline Page submitSignIn(const std::string& authorizeURL, const BrowserScript& script) {
  Page form = fetch(authorizeURL, "", "", false, script.from);
  if (form.status != 200) return form;
  auto fields = hiddenFields(form.body);
  std::string base = authorizeURL.substr(0, authorizeURL.find("/authorize"));
  std::map<std::string, std::string> post(fields.begin(), fields.end());
  post["email"] = script.email;
  post["password"] = script.password;
  post["action"] = script.cancel ? "cancel" : "login";
  return fetch(base + "/authorize", util::formEncode(post), form.cookie, true, script.from);
}

// submitSignIn, then follows the redirect; returns the last page it saw (the loopback page,
// or the sign-in page again after a wrong password).
inline Page signInThrough(const std::string& authorizeURL, const BrowserScript& script) {
  Page answer = submitSignIn(authorizeURL, script);
  if (answer.status != 302) return answer;
  std::string next = script.tamper ? script.tamper(answer.location) : answer.location;
  return fetch(next);
}

}  // namespace velmo::test
