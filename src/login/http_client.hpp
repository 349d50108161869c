#pragma once
// The one HTTP client of the account calls: libcurl with a shared connection cache, a total
// limit of 20 s per request (connection, request and response body together) and the proxy
// settings of the environment (http_proxy, https_proxy, no_proxy). Safe for concurrent use.

#include <chrono>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace velmo::login {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

inline constexpr std::chrono::seconds kRequestLimit{20};

// Blocks until the answer, a transport failure, the limit or stop; the error of a stopped
// request is kCanceled.
util::Result<HttpResponse> sendRequest(std::stop_token stop, const HttpRequest& request);

// The error text of an operation given up because its caller asked to stop.
inline constexpr const char* kCanceled = "операция отменена";

}  // namespace velmo::login
