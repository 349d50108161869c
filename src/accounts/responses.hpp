#pragma once
// Building the service's HTTP answers: JSON, HTML pages and redirects, none of them cached.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "signal/server.hpp"

namespace velmo::accounts {

signal::HttpResponse jsonResponse(const signal::HttpRequest& req, unsigned status, const nlohmann::json& body);
// {"error": code, "error_description": description}
signal::HttpResponse jsonError(const signal::HttpRequest& req, unsigned status, std::string_view code,
                               std::string_view description);
signal::HttpResponse htmlResponse(const signal::HttpRequest& req, unsigned status, std::string body);
signal::HttpResponse redirect(const signal::HttpRequest& req, const std::string& location);

// <, >, &, " and ' as entities.
std::string htmlEscape(std::string_view text);

// The value of a request header, empty when absent.
std::string header(const signal::HttpRequest& req, std::string_view name);

}  // namespace velmo::accounts
