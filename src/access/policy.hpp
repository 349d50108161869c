#pragma once
// The unattended-access policy: a host that keeps only a salt and an Argon2id key of its
// password, and a challenge-response check that proves a viewer knows the password without
// sending it. The key is as good as the password for answering challenges, so neither the
// key nor the password is ever written to the log.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace velmo::access {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kChallengeSize = 16;
inline constexpr std::size_t kResponseSize = 32;

struct Policy {
  Bytes Salt;         // random salt of the key derivation
  Bytes Verifier;     // Argon2id key of the password and Salt
  bool Control = false;    // an unattended session may control mouse and keyboard
  bool Clipboard = false;  // an unattended session may synchronise the clipboard

  // True when response is the HMAC of challenge under Verifier. Compared in constant time;
  // a policy without a proper 32-byte Verifier accepts nothing.
  bool Verify(std::span<const std::uint8_t> challenge, std::span<const std::uint8_t> response) const;

  bool operator==(const Policy&) const = default;
};

// Argon2id (version 0x13), 1 pass, 64 MiB, 4 lanes, 32-byte output: the same on host and
// viewer. Fails for a salt shorter than 8 bytes (which only a broken or hostile host sends)
// and when the 64 MiB cannot be had.
util::Result<Bytes> Verifier(std::string_view password, std::span<const std::uint8_t> salt);

// A policy with a fresh random salt and the verifier of password.
util::Result<Policy> NewPolicy(std::string_view password, bool control, bool clipboard);

// A fresh random challenge for one connection request.
Bytes Nonce();

// HMAC-SHA256 of challenge keyed with key.
Bytes Response(std::span<const std::uint8_t> key, std::span<const std::uint8_t> challenge);

}  // namespace velmo::access
