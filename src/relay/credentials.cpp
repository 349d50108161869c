/*
 * Issues and checks time-limited TURN credentials. CredentialUntil turns an expiry into a decimal
 * user name and its HMAC-SHA1 password. CredentialCheck::LongTermKey reverses this for a request:
 * it parses the name as the expiry, refuses past times, recomputes the same password, and then
 * hashes user, realm and password with MD5.
 */
#include "relay/credentials.hpp"

#include <charconv>
#include <cstdint>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/quote.hpp"

namespace velmo::relay {

namespace {

util::Result<std::string> passwordFor(std::string_view secret, std::string_view username) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(username.data()), username.size(), mac, &macLen))
    return util::fail("relay: hmac-sha1 недоступен");
  // The raw MAC (20 bytes for SHA-1) is Base64-encoded, giving the text password that the issuer
  // and the relay both compute.
  return util::base64Encode(std::string_view(reinterpret_cast<const char*>(mac), macLen));
}

std::optional<std::string> md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr)) return std::nullopt;
  // Returns the raw digest bytes, not hex, as the long-term key.
  return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace

util::Result<Credential> CredentialUntil(std::string_view secret, std::chrono::sys_seconds expiry) {
  // An expiry of 1700000000 seconds since the epoch gives the user name "1700000000".
  std::string username = std::to_string(expiry.time_since_epoch().count());
  auto password = passwordFor(secret, username);
  if (!password) return std::unexpected(password.error());
  return Credential{std::move(username), std::move(*password)};
}

util::Result<Credential> Credentials(std::string_view secret, std::chrono::seconds lifetime) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return CredentialUntil(secret, now + lifetime);
}

CredentialCheck::CredentialCheck(std::string secret, Clock now) : secret_(std::move(secret)), now_(std::move(now)) {}

std::optional<std::string> CredentialCheck::LongTermKey(std::string_view username, std::string_view realm) const {
  std::int64_t expiry = 0;
  auto [end, ec] = std::from_chars(username.data(), username.data() + username.size(), expiry);
  // A name such as "12ab" fails because parsing stops before the end; "-5" parses but is refused
  // below as expired.
  if (username.empty() || ec != std::errc() || end != username.data() + username.size()) {
    util::logf("[relay] некорректное имя пользователя с ограничением по времени: {}", util::quote(username));
    return std::nullopt;
  }
  auto now = std::chrono::floor<std::chrono::seconds>(now_()).time_since_epoch().count();
  // A credential is still accepted during the second it expires, since only an expiry before now
  // is refused.
  if (expiry < now) {
    util::logf("[relay] истёк срок имени пользователя с ограничением по времени: {}", util::quote(username));
    return std::nullopt;
  }
  auto password = passwordFor(secret_, username);
  if (!password) return std::nullopt;
  // The key hashes the recomputed password, so only a request made with that same password matches
  // it.
  return md5(std::string(username) + ":" + std::string(realm) + ":" + *password);
}

}  // namespace velmo::relay
