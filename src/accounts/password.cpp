#include "accounts/password.hpp"

#include <argon2.h>

#include <array>
#include <cstdint>
#include <vector>

#include "util/random.hpp"

namespace velmo::accounts {
namespace {

// 19 MiB, 2 passes, 1 lane: the usual minimum for interactive sign-in. A check runs on one
// of the server's threads, so it must stay in the tens of milliseconds.
constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19 * 1024;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;

}  // namespace

util::Result<std::string> HashPassword(const std::string& password) {
  std::array<std::uint8_t, kSaltSize> salt{};
  util::secureRandom(salt);
  std::size_t length = argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltSize, kHashSize, Argon2_id);
  std::vector<char> encoded(length);
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashSize, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return util::fail(std::string("argon2: ") + argon2_error_message(rc));
  return std::string(encoded.data());
}

bool VerifyPassword(const std::string& encodedHash, const std::string& password) {
  return argon2id_verify(encodedHash.c_str(), password.data(), password.size()) == ARGON2_OK;
}

const std::string& DecoyHash() {
  static const std::string hash = [] {
    std::array<std::uint8_t, 24> random{};
    util::secureRandom(random);
    return HashPassword(std::string(random.begin(), random.end())).value_or("");
  }();
  return hash;
}

}  // namespace velmo::accounts
