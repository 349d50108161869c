/*
 * Protects the sign-in form with a signed cookie nonce. Issue makes a random nonce, sets it as a
 * cookie, and gives the form the hex HMAC-SHA256 of the nonce under a key drawn when the guard is
 * built. Check reads the cookie back, signs it again and compares the result with the form value
 * in constant time. The key lives only in memory, so forms issued before a restart fail the check.
 * Over TLS the cookie gets the "__Host-" name, Secure and Path=/. Otherwise it is limited to
 * /authorize.
 */
#include "accounts/csrf.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "accounts/responses.hpp"
#include "accounts/secrets.hpp"  // NewSecret
#include "util/random.hpp"

namespace velmo::accounts {
namespace {

// Splits on ';', skips leading spaces and returns the first cookie whose name matches exactly; ""
// when there is none.
std::string cookieValue(const signal::HttpRequest& req, std::string_view name) {
  std::string cookies = header(req, "Cookie");
  std::string_view rest(cookies);
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // "name=" with nothing after it yields "", which Check refuses.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
  }
  return "";
}

}  // namespace

CsrfGuard::CsrfGuard(bool overTLS)
    : cookieName_(overTLS ? "__Host-velmo_csrf" : "velmo_csrf"),
      cookieAttributes_(overTLS ? "; Path=/; Secure; HttpOnly; SameSite=Strict"
                                : "; Path=/authorize; HttpOnly; SameSite=Strict") {
  util::secureRandom(key_);
}

std::string CsrfGuard::sign(const std::string& nonce) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(nonce.data()),
       nonce.size(), mac.data(), &size);
  // Each MAC byte becomes two lowercase hex digits: 32 bytes of SHA-256 make 64 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

CsrfGuard::Issued CsrfGuard::Issue() const {
  std::string nonce = NewSecret();
  return {cookieName_ + "=" + nonce + cookieAttributes_, sign(nonce)};
}

bool CsrfGuard::Check(const signal::HttpRequest& req, const std::string& formValue) const {
  std::string nonce = cookieValue(req, cookieName_);
  if (nonce.empty() || formValue.empty()) return false;
  std::string want = sign(nonce);
  // The lengths are compared first because CRYPTO_memcmp compares a fixed number of bytes.
  return want.size() == formValue.size() && CRYPTO_memcmp(want.data(), formValue.data(), want.size()) == 0;
}

}  // namespace velmo::accounts
