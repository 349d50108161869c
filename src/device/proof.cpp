/*
 * Builds and checks Ed25519 proofs that tie a device key to an ID. A statement is a tag line and
 * the ID, followed by either a Unix time for registration or the DTLS fingerprints of an offer and
 * an answer. The host signs it with Identity::Sign and sends the signature in Base64. Each check
 * rebuilds the same statement from what it received, confirms that the key derives to the claimed
 * ID, and verifies the signature with OpenSSL.
 */
#include "device/proof.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "device/identity.hpp"
#include "util/base64.hpp"

namespace velmo::device {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  // Views the text's bytes without copying, so the statement is signed and verified exactly as
  // built.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The key of `keyBase64` when it is a 32-byte public key whose ID is `id`.
std::optional<std::vector<std::uint8_t>> keyOfID(const std::string& keyBase64, const std::string& id) {
  auto key = util::base64Decode(keyBase64);
  // Checking DeriveID ties the key to the ID: a valid signature by some other key proves nothing
  // about this ID.
  if (!key || key->size() != kPublicKeySize || DeriveID(*key) != id) return std::nullopt;
  return std::move(*key);
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string registrationStatement(std::string_view id, std::int64_t unixSeconds) {
  // Example: ID 123456789 at time 42 gives the lines velmo-register, 123456789 and 42, joined by
  // line feeds, with none at the end.
  return "velmo-register\n" + std::string(id) + "\n" + std::to_string(unixSeconds);
}

std::string registrationProof(const Identity& identity, std::int64_t unixSeconds) {
  auto sig = identity.Sign(bytes(registrationStatement(identity.ConnectionID(), unixSeconds)));
  // A signing failure gives empty text rather than an error.
  return sig ? util::base64Encode(*sig) : std::string();
}

bool verifySignature(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature) {
  // Wrong sizes are refused before OpenSSL sees them.
  if (publicKey.size() != kPublicKeySize || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Null digest and a one-shot EVP_DigestVerify, as Ed25519 requires; any failing step yields
  // false.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool provesID(const std::string& keyBase64, const std::string& id, std::int64_t unixSeconds,
              const std::string& proofBase64, std::int64_t now) {
  // Example: with now = 1000 and a tolerance of 300, the times 700 through 1300 pass, while 699
  // and 1301 fail. The window is checked before anything is decoded.
  if (unixSeconds < now - kRegistrationTolerance || unixSeconds > now + kRegistrationTolerance) return false;
  auto key = keyOfID(keyBase64, id);
  auto proof = util::base64Decode(proofBase64);
  return key && proof && verifySignature(*key, bytes(registrationStatement(id, unixSeconds)), *proof);
}

std::string dtlsFingerprints(std::string_view sdp) {
  constexpr std::string_view kAttribute = "a=fingerprint:";
  std::vector<std::string> found;
  // Lines end at LF. A CR left before it is dropped when the value is trimmed.
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    auto line = sdp.substr(0, end);
    sdp = end == std::string_view::npos ? std::string_view() : sdp.substr(end + 1);
    if (!line.starts_with(kAttribute)) continue;
    auto value = trimmed(line.substr(kAttribute.size()));
    auto space = value.find(' ');
    // A value without a space has no separate algorithm and digest, so it is skipped.
    if (space == std::string::npos) continue;
    auto algorithm = value.substr(0, space);
    auto digest = trimmed(std::string_view(value).substr(space + 1));
    // Normalising the case gives both sides the same text for fingerprints that differ only in
    // letter case.
    std::ranges::transform(algorithm, algorithm.begin(), [](unsigned char c) { return std::tolower(c); });
    std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return std::toupper(c); });
    found.push_back(algorithm + " " + digest);
  }
  // Sorting and dropping repeats make the result independent of line order. Example:
  // "a=fingerprint:SHA-256 ab:cd" appearing twice gives "sha-256 AB:CD" once.
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::string joined;
  for (const auto& f : found) joined += (joined.empty() ? "" : ";") + f;
  return joined;
}

std::string answerStatement(std::string_view id, std::string_view offerSDP, std::string_view answerSDP) {
  return "velmo-answer\n" + std::string(id) + "\n" + dtlsFingerprints(offerSDP) + "\n" + dtlsFingerprints(answerSDP);
}

std::string answerProof(const Identity& identity, std::string_view offerSDP, std::string_view answerSDP) {
  // With no fingerprint in the answer the signature would bind no certificate of the host, so no
  // proof is made; provesAnswer refuses the same case.
  if (dtlsFingerprints(answerSDP).empty()) return {};
  auto sig = identity.Sign(bytes(answerStatement(identity.ConnectionID(), offerSDP, answerSDP)));
  return sig ? util::base64Encode(*sig) : std::string();
}

bool provesAnswer(const std::string& keyBase64, const std::string& id, std::string_view offerSDP,
                  std::string_view answerSDP, const std::string& proofBase64) {
  if (dtlsFingerprints(answerSDP).empty()) return false;
  auto key = keyOfID(keyBase64, id);
  auto proof = util::base64Decode(proofBase64);
  // The viewer uses its own offer and the answer it received, so a proof made for other SDP texts
  // fails here.
  return key && proof && verifySignature(*key, bytes(answerStatement(id, offerSDP, answerSDP)), *proof);
}

}  // namespace velmo::device
