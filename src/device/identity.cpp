/*
 * Keeps the device's Ed25519 key pair and derives its ID. Load reads a Base64 seed from
 * device.key, or on any problem makes a new random seed and writes it owner-only. fromSeed has
 * OpenSSL derive the public key and stores the seed and the public key together. Sign rebuilds an
 * OpenSSL key from the stored seed on each call, and DeriveID hashes a public key into a
 * nine-digit number.
 */
#include "device/identity.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "config/dir.hpp"
#include "config/files.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace velmo::device {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "device.key";
// The file holds 44 characters; anything far longer is not a key and is not read whole.
constexpr std::streamsize kMaxFileSize = 4096;

struct pkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkeyPtr = std::unique_ptr<EVP_PKEY, pkeyFree>;

struct mdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

pkeyPtr privateKey(std::span<const std::uint8_t> seed) {
  return pkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// The seed from the file, when the file holds exactly 32 bytes in Base64. Line breaks are
// ignored, as an editor may add one.
std::optional<std::vector<std::uint8_t>> readSeed(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reading one byte past the limit tells a file of exactly 4096 bytes from a longer one: a gcount
  // above the limit means the file is too long.
  std::string text(kMaxFileSize + 1, '\0');
  in.read(text.data(), kMaxFileSize + 1);
  if (in.bad() || in.gcount() > kMaxFileSize) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Only CR and LF are dropped; any other character stays and is left to base64Decode.
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  auto seed = util::base64Decode(text);
  // A decodable file of the wrong length counts as no key, so Load writes a new key over it.
  if (!seed || seed->size() != kSeedSize) return std::nullopt;
  return seed;
}

}  // namespace

util::Result<Identity> Identity::fromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != kSeedSize)
    return util::fail(fmt::format("device: a seed has {} bytes, not {}", seed.size(), kSeedSize));
  pkeyPtr key = privateKey(seed);
  std::size_t pubLen = kPublicKeySize;
  Identity id;
  // pubLen goes in as the buffer size and comes out as the key length, which must be 32.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), id.pub_.data(), &pubLen) != 1 || pubLen != kPublicKeySize)
    return util::fail("device: ed25519 key derivation failed");
  // priv_ holds the seed in its first 32 bytes and the public key in its last 32; Sign uses only
  // the first half.
  std::copy(seed.begin(), seed.end(), id.priv_.begin());
  std::copy(id.pub_.begin(), id.pub_.end(), id.priv_.begin() + kSeedSize);
  return id;
}

std::string Identity::Key() const { return util::base64Encode(pub_); }

std::string Identity::ConnectionID() const { return DeriveID(pub_); }

util::Result<std::vector<std::uint8_t>> Identity::Sign(std::span<const std::uint8_t> message) const {
  pkeyPtr key = privateKey(std::span(priv_).first(kSeedSize));
  std::unique_ptr<EVP_MD_CTX, mdCtxFree> ctx(EVP_MD_CTX_new());
  std::vector<std::uint8_t> sig(64);
  std::size_t sigLen = sig.size();
  // Ed25519 takes no separate digest, hence the null digest type, and is signed in one call to
  // EVP_DigestSign.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &sigLen, message.data(), message.size()) != 1)
    return util::fail("device: ed25519 signing failed");
  sig.resize(sigLen);
  return sig;
}

util::Result<Identity> Load() {
  auto dir = config::Dir();
  if (!dir) return util::fail(util::wrap("device", dir.error()));
  fs::path file = *dir / kFileName;

  // A present, well-formed seed gives its identity without writing anything.
  if (auto seed = readSeed(file)) return Identity::fromSeed(*seed);

  std::vector<std::uint8_t> seed(kSeedSize);
  util::secureRandom(seed);
  // The key is derived before anything is written, so a failed derivation leaves the file as it
  // was.
  auto id = Identity::fromSeed(seed);
  if (!id) return id;
  if (auto ec = config::makeDirs(*dir, config::Privacy::ownerOnly))
    return util::fail(fmt::format("device: create {}: {}", dir->string(), ec.message()));
  // A failed write is an error even though the key is valid, because the next Load would otherwise
  // make another key, and with it another ID.
  if (auto ec = config::replaceFile(file, util::base64Encode(seed), config::Privacy::ownerOnly))
    return util::fail(fmt::format("device: write {}: {}", file.string(), ec.message()));
  return id;
}

std::string DeriveID(std::span<const std::uint8_t> publicKey) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> h{};
  SHA256(publicKey.data(), publicKey.size(), h.data());
  std::uint64_t v = 0;
  // Example: first hash bytes 00 00 00 00 00 00 00 2A give v = 42. 42 mod 10^9 is 42, which is
  // below 10^8, so the ID is 100000042.
  for (int i = 0; i < 8; ++i) v = (v << 8) | h[static_cast<std::size_t>(i)];
  std::uint64_t n = v % 1000000000;
  // Results from 0 to 99999999 are lifted to 100000000 through 199999999, which the modulo also
  // reaches directly.
  if (n < 100000000) n += 100000000;
  return std::to_string(n);
}

}  // namespace velmo::device
