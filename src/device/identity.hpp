#pragma once
// This installation's Ed25519 key, kept in "device.key" in the configuration folder, and
// the nine-digit ID derived from its public key, so that a host keeps its ID across restarts.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace velmo::device {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 32;

class Identity {
 public:
  // The key pair of a 32-byte seed; fails only for a seed of another length.
  static util::Result<Identity> fromSeed(std::span<const std::uint8_t> seed);

  // The public key in standard Base64 (sent as the device key).
  std::string Key() const;
  // DeriveID of the public key: the ID this computer asks the server for.
  std::string ConnectionID() const;
  // The 64-byte Ed25519 signature of message.
  util::Result<std::vector<std::uint8_t>> Sign(std::span<const std::uint8_t> message) const;

 private:
  Identity() = default;

  std::array<std::uint8_t, 64> priv_{};  // seed, then the public key
  std::array<std::uint8_t, kPublicKeySize> pub_{};
};

// Loads the key file, or makes a new key and writes it (folder 0700, file 0600) when the
// file is missing or unusable; a new key means a new ID.
util::Result<Identity> Load();

// Nine decimal digits, the first never 0: SHA-256 of the key, its first 8 bytes as a
// big-endian number, modulo 10^9, lifted by 10^8 when below it.
std::string DeriveID(std::span<const std::uint8_t> publicKey);

}  // namespace velmo::device
