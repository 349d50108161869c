/*
 * Builds the proof values. 32 bytes from util::secureRandom become a verifier or state token, and
 * the challenge is the SHA-256 digest of the verifier's text. Both are in URL-safe Base64 without
 * padding.
 */
#include "pkce/pkce.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "util/base64.hpp"
#include "util/random.hpp"

namespace velmo::pkce {

// Strips trailing '=' and then maps '+' to '-' and '/' to '_'; 32 bytes encode to 44 characters
// ending in one '=', which leaves 43.
std::string base64URL(std::string_view bytes) {
  std::string text = util::base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::string RandomToken() {
  std::array<std::uint8_t, 32> bytes{};
  util::secureRandom(bytes);
  return base64URL(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Pair Generate() {
  Pair p;
  p.Verifier = RandomToken();
  p.Challenge = Challenge(p.Verifier);
  return p;
}

}  // namespace velmo::pkce
