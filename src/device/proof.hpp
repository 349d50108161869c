#pragma once
// Proof that a party holds the private key of a public device key: an Ed25519 signature
// over a short statement. A host proves to the server that the ID it asks for is its own
// (the ID derives from the key), so that nobody else can take that ID while it is free.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmo::device {

class Identity;

// How far a registration's time may be from the server's clock, either way.
inline constexpr std::int64_t kRegistrationTolerance = 300;  // seconds

// What a host signs when it registers under `id` at `unixSeconds`.
std::string registrationStatement(std::string_view id, std::int64_t unixSeconds);

// The registration proof of `identity` for its own ID at `unixSeconds`, in standard Base64.
std::string registrationProof(const Identity& identity, std::int64_t unixSeconds);

// True when `signature` is a valid Ed25519 signature of `message` by the 32-byte `publicKey`.
bool verifySignature(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature);

// The server's check of a registration: `keyBase64` is a 32-byte public key whose ID is `id`,
// `proofBase64` its signature of the statement for `id` and `unixSeconds`, and that time is
// within the tolerance of `now`.
bool provesID(const std::string& keyBase64, const std::string& id, std::int64_t unixSeconds,
              const std::string& proofBase64, std::int64_t now);

}  // namespace velmo::device
