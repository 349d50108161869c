#pragma once
// Codes and tokens: 256 random bits handed out once, kept only as their SHA-256.

#include <string>
#include <string_view>

namespace velmo::accounts {

// 32 random bytes, URL-safe Base64 without padding.
std::string NewSecret();

// Lower-case hex of the SHA-256 of the secret: what the store keeps and looks up.
std::string SecretHash(std::string_view secret);

}  // namespace velmo::accounts
