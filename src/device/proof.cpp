#include "device/proof.hpp"

#include <openssl/evp.h>

#include <memory>

#include "device/identity.hpp"
#include "util/base64.hpp"

namespace velmo::device {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string registrationStatement(std::string_view id, std::int64_t unixSeconds) {
  return "velmo-register\n" + std::string(id) + "\n" + std::to_string(unixSeconds);
}

std::string registrationProof(const Identity& identity, std::int64_t unixSeconds) {
  auto sig = identity.Sign(bytes(registrationStatement(identity.ConnectionID(), unixSeconds)));
  return sig ? util::base64Encode(*sig) : std::string();
}

bool verifySignature(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature) {
  if (publicKey.size() != kPublicKeySize || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool provesID(const std::string& keyBase64, const std::string& id, std::int64_t unixSeconds,
              const std::string& proofBase64, std::int64_t now) {
  if (unixSeconds < now - kRegistrationTolerance || unixSeconds > now + kRegistrationTolerance) return false;
  auto key = util::base64Decode(keyBase64);
  auto proof = util::base64Decode(proofBase64);
  if (!key || !proof || key->size() != kPublicKeySize || DeriveID(*key) != id) return false;
  return verifySignature(*key, bytes(registrationStatement(id, unixSeconds)), *proof);
}

}  // namespace velmo::device
