#pragma once
// The sign-in page: plain HTML and CSS served by the binary, nothing fetched from elsewhere.

#include <string>

#include "accounts/auth_request.hpp"

namespace velmo::accounts {

// The form, with the request's parameters and the CSRF token in hidden fields; error (plain
// text) is shown above the fields when not empty.
std::string signInPage(const AuthRequest& request, const std::string& csrf, const std::string& email,
                       const std::string& error);

// A page that only explains why there is no sign-in here.
std::string problemPage(const std::string& message);

}  // namespace velmo::accounts
