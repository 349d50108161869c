#include "access/policy.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/random.hpp"

namespace velmo::access {
namespace {

// Both ends must derive with exactly these values, or no password ever matches.
constexpr std::uint32_t kPasses = 1;
constexpr std::uint32_t kMemoryKiB = 64 * 1024;
constexpr std::uint32_t kLanes = 4;

}  // namespace

util::Result<Bytes> Verifier(std::string_view password, std::span<const std::uint8_t> salt) {
  Bytes key(kKeySize);
  int rc = argon2id_hash_raw(kPasses, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                             salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return util::fail(std::string("access: argon2id: ") + argon2_error_message(rc));
  return key;
}

util::Result<Policy> NewPolicy(std::string_view password, bool control, bool clipboard) {
  Policy p;
  p.Salt.resize(kSaltSize);
  util::secureRandom(p.Salt);
  auto key = Verifier(password, p.Salt);
  if (!key) return util::fail(key.error());
  p.Verifier = std::move(*key);
  p.Control = control;
  p.Clipboard = clipboard;
  return p;
}

Bytes Nonce() {
  Bytes challenge(kChallengeSize);
  util::secureRandom(challenge);
  return challenge;
}

Bytes Response(std::span<const std::uint8_t> key, std::span<const std::uint8_t> challenge) {
  Bytes mac(kResponseSize);
  unsigned int len = 0;
  static const std::uint8_t noKey = 0;  // HMAC accepts an empty key, but not a null pointer
  const std::uint8_t* keyBytes = key.empty() ? &noKey : key.data();
  // HMAC only fails when OpenSSL cannot allocate its context; a host that answers then
  // would answer wrongly, so stop instead.
  if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), challenge.data(), challenge.size(),
            mac.data(), &len) ||
      len != kResponseSize) {
    std::fputs("velmo: HMAC-SHA256 failed\n", stderr);
    std::abort();
  }
  return mac;
}

bool Policy::Verify(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> response) const {
  if (response.empty()) return false;
  // An empty or truncated key (a damaged configuration) would make the answer computable
  // by anyone, so such a policy lets nobody in.
  if (Verifier.size() != kKeySize) return false;
  Bytes expected = Response(Verifier, challenge);
  if (response.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), response.data(), expected.size()) == 0;
}

}  // namespace velmo::access
