#pragma once
// The refresh token in the operating system's credential store, under the service "Velmo"
// and the key "refresh-token": the Secret Service (libsecret) on Linux, the Credential
// Manager on Windows. Nothing is ever written to a plain file: without a reachable store the
// token lives only as long as the process. Every call ends within kStoreLimit, so an unlock
// prompt nobody answers cannot hang a sign-in.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "util/error.hpp"

namespace velmo::login {

inline constexpr const char* kStoreService = "Velmo";
inline constexpr const char* kStoreKey = "refresh-token";
// The Windows store's limit for a secret; kept on every platform so a token behaves the same.
inline constexpr std::size_t kMaxStoredToken = 2560;
inline constexpr std::chrono::seconds kStoreLimit{5};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The stored token; an error when there is none or the store cannot be reached.
  virtual util::Result<std::string> Get() = 0;
  // Replaces the stored token; refuses one longer than kMaxStoredToken bytes.
  virtual util::Status Set(const std::string& token) = 0;
  // Removes the stored token; removing what is not there is no error.
  virtual util::Status Delete() = 0;
};

// The store of this operating system.
std::shared_ptr<TokenStore> SystemTokenStore();

}  // namespace velmo::login
