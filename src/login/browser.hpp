#pragma once
// The system browser: started at a URL without a shell and not waited for.

#include <string>

#include "util/error.hpp"

namespace velmo::login {

// The error is that of starting the browser program.
util::Status openBrowser(const std::string& url);

}  // namespace velmo::login
