/*
 * Secrets come from the PKCE helper's random tokens. Their hashes are hex SHA-256, always 64
 * characters, so one stored form serves codes and tokens alike.
 */
#include "accounts/secrets.hpp"

#include <openssl/sha.h>

#include <array>

#include "pkce/pkce.hpp"

namespace velmo::accounts {

std::string NewSecret() { return pkce::RandomToken(); }

std::string SecretHash(std::string_view secret) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    // High nibble first, then low: byte 0xA7 becomes "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace velmo::accounts
