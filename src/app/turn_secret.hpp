#pragma once
// The TURN relay's shared secret. A command-line value would show in every process list,
// so it comes from a file or from the environment only.

#include <functional>
#include <string>

#include "util/error.hpp"

namespace velmo::app {

inline constexpr const char* kTurnSecretEnv = "VELMO_TURN_SECRET";

// The first line of secretFile when it is given, otherwise the environment variable;
// an empty secret is an error.
util::Result<std::string> turnSecret(const std::string& secretFile,
                                     const std::function<const char*(const char*)>& getenv);

}  // namespace velmo::app
