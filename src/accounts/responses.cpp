/*
 * Builds every answer through one helper that sets the content type, no-store caching, nosniff,
 * and the request's HTTP version and keep-alive. JSON, HTML and redirect answers add their own
 * headers on top. htmlEscape and header are small helpers for writing pages and reading requests.
 */
#include "accounts/responses.hpp"

namespace velmo::accounts {
namespace {

namespace http = boost::beast::http;

// Shared by every answer, so the no-store and nosniff headers cannot be left off one of them.
signal::HttpResponse base(const signal::HttpRequest& req, unsigned status, const char* contentType, std::string body) {
  // The numeric status is cast straight to beast's status enum, so callers pass plain codes such
  // as 200, 302 or 503.
  signal::HttpResponse res(static_cast<http::status>(status), req.version());
  res.set(http::field::content_type, contentType);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  // Mirrors the client's keep-alive, so the connection is kept or closed as it asked.
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  return res;
}

}  // namespace

signal::HttpResponse jsonResponse(const signal::HttpRequest& req, unsigned status, const nlohmann::json& body) {
  // Compact output; error_handler_t::replace turns invalid UTF-8 in strings into replacement
  // characters instead of throwing, so one bad byte in stored or posted text cannot abort the
  // answer.
  return base(req, status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

signal::HttpResponse jsonError(const signal::HttpRequest& req, unsigned status, std::string_view code,
                               std::string_view description) {
  return jsonResponse(req, status, {{"error", code}, {"error_description", description}});
}

signal::HttpResponse htmlResponse(const signal::HttpRequest& req, unsigned status, std::string body) {
  auto res = base(req, status, "text/html; charset=utf-8", std::move(body));
  // No scripts, no outside resources, no framing; the form may only go back here, and its
  // answer may lead on to the application's loopback port.
  res.set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
          "frame-ancestors 'none'; base-uri 'none'");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  return res;
}

signal::HttpResponse redirect(const signal::HttpRequest& req, const std::string& location) {
  // Empty body, because the Location header carries the answer; no-referrer keeps the sign-in URL
  // and its query out of the request to where it leads.
  auto res = base(req, 302, "text/plain; charset=utf-8", "");
  res.set(http::field::location, location);
  res.set("Referrer-Policy", "no-referrer");
  return res;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so multi-byte UTF-8 passes through unchanged; for example a"<b becomes
  // a&quot;&lt;b.
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string header(const signal::HttpRequest& req, std::string_view name) {
  // Beast's operator[] gives an empty view for a missing field, and that becomes an empty string.
  auto value = req[boost::beast::string_view(name.data(), name.size())];
  return std::string(value.data(), value.size());
}

}  // namespace velmo::accounts
