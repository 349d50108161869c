#pragma once
// Proof that a party holds the private key of a public device key: an Ed25519 signature
// over a short statement. A host proves to the server that the ID it asks for is its own
// (the ID derives from the key), so that nobody else can take that ID while it is free; and
// it proves to a viewer that the peer connection it answers is the one of the dialled ID, so
// that not even the rendezvous server can put another peer in its place.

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

// The DTLS fingerprints an SDP text announces ("a=fingerprint:" lines), each as the
// algorithm in lower case, a space and the digest in upper case, sorted, without repeats,
// joined by ";". Empty when there is none.
std::string dtlsFingerprints(std::string_view sdp);

// What a host with ID `id` signs when it answers `offerSDP` with `answerSDP`: the
// fingerprints of both, so the proof holds for these two certificates only.
std::string answerStatement(std::string_view id, std::string_view offerSDP, std::string_view answerSDP);

// The answer proof of `identity` for its own ID, in standard Base64; empty when the answer
// announces no fingerprint.
std::string answerProof(const Identity& identity, std::string_view offerSDP, std::string_view answerSDP);

// The viewer's check of an answer: `keyBase64` is a 32-byte public key whose ID is the
// dialled `id`, and `proofBase64` its signature of the statement for the offer the viewer
// sent and the answer it got.
bool provesAnswer(const std::string& keyBase64, const std::string& id, std::string_view offerSDP,
                  std::string_view answerSDP, const std::string& proofBase64);

}  // namespace velmo::device
