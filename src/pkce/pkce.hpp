#pragma once
// Proof keys for the browser sign-in: a random verifier that stays in the application and
// the challenge derived from it (SHA-256, the S256 method) that goes to the service first.

#include <string>
#include <string_view>

namespace velmo::pkce {

struct Pair {
  std::string Verifier;   // 32 random bytes, URL-safe Base64 without padding (43 characters)
  std::string Challenge;  // Challenge(Verifier)
};

Pair Generate();

// URL-safe Base64 without padding of the SHA-256 digest of the verifier's bytes.
std::string Challenge(std::string_view verifier);

// 32 random bytes in the verifier's form; the sign-in also uses it as its OAuth state.
std::string RandomToken();

// URL-safe Base64 without padding.
std::string base64URL(std::string_view bytes);

}  // namespace velmo::pkce
