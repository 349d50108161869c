/*
 * Resolves the TURN relay's secret. A named file always wins over the environment, and the
 * variable is read through the getenv passed in rather than by calling the library directly.
 */
#include "app/turn_secret.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace velmo::app {

util::Result<std::string> turnSecret(const std::string& secretFile,
                                     const std::function<const char*(const char*)>& getenv) {
  std::string secret;
  if (!secretFile.empty()) {
    std::ifstream in(secretFile);
    // A file that was named but cannot be opened is an error. It does not fall back to the
    // environment.
    if (!in) return util::fail("-turn-secret-file: " + secretFile + ": " + std::strerror(errno));
    std::getline(in, secret);
    // Only the first line counts. A trailing carriage return from CRLF line endings is dropped, so
    // "abc\r\n" yields "abc".
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  } else if (const char* value = getenv(kTurnSecretEnv)) {
    secret = value;
  }
  // Also reached when the file's first line is empty or the variable is set but empty.
  if (secret.empty())
    return util::fail(std::string("TURN-relay: секрет не задан (") + kTurnSecretEnv + " или -turn-secret-file)");
  return secret;
}

}  // namespace velmo::app
