// Time-limited credentials and the relay's check of them.

#include <chrono>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "relay/credentials.hpp"

namespace velmo::relay {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_seconds;

// The key a TURN client derives from its credential: MD5 of "user:realm:password".
std::string clientKey(const Credential& c, const std::string& realm) {
  std::string text = c.Username + ":" + realm + ":" + c.Password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EXPECT is used rather than ASSERT because a fatal assertion cannot return from a function that
  // returns a value.
  EXPECT_TRUE(EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr));
  return std::string(reinterpret_cast<const char*>(digest), len);
}

// The user name is the expiry in decimal Unix seconds. The password is the base64 HMAC-SHA1 of
// that name under the secret, as the command above reproduces.
TEST(CredentialsTest, UserNameIsTheExpiryAndPasswordTheBase64OfItsHMAC) {
  // printf %s 1700000000 | openssl dgst -sha1 -hmac secret -binary | base64
  auto c = CredentialUntil("secret", sys_seconds(1700000000s));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Username, "1700000000");
  EXPECT_EQ(c->Password, "WGw75+f10hbjHUvme3wsIxn/fxE=");
}

TEST(CredentialsTest, ExpiresAfterTheLifetime) {
  // Flooring both samples to whole seconds brackets the clock reading that Credentials takes
  // between them. The expiry must fall within those bounds plus ten minutes.
  auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto c = Credentials("secret", 10min);
  auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(c);
  auto expiry = std::stoll(c->Username);
  EXPECT_GE(expiry, (before + 10min).time_since_epoch().count());
  EXPECT_LE(expiry, (after + 10min).time_since_epoch().count());
  // The password must equal the one made directly for that expiry, so Credentials only adds the
  // lifetime.
  EXPECT_EQ(c->Password, CredentialUntil("secret", sys_seconds(std::chrono::seconds(expiry)))->Password);
}

// The check runs on a clock the test moves.
class CredentialCheckTest : public ::testing::Test {
 protected:
  sys_seconds now{1700000000s};
  // The check reads time through this lambda, so changing now between calls moves its clock.
  CredentialCheck check{"secret", [this] { return std::chrono::system_clock::time_point(now); }};
};

TEST_F(CredentialCheckTest, TenMinuteCredentialIsAcceptedUntilItsExpiry) {
  auto c = CredentialUntil("secret", now + 10min);
  ASSERT_TRUE(c);
  // Offsets 0 to 600 seconds are accepted, so a credential is still valid in its expiry second.
  // From 601 seconds on it is refused.
  for (auto later : {0s, 1s, 599s, 600s}) {
    now = sys_seconds(1700000000s) + later;
    auto key = check.LongTermKey(c->Username, "velmo");
    ASSERT_TRUE(key) << "refused " << later.count() << " s after it was made";
    EXPECT_EQ(*key, clientKey(*c, "velmo"));
  }
  now = sys_seconds(1700000000s) + 601s;
  EXPECT_FALSE(check.LongTermKey(c->Username, "velmo")) << "accepted after its expiry";
}

TEST_F(CredentialCheckTest, NonNumericUserNamesAreRefused) {
  // Only a plain decimal integer counts as a name: no spaces, trailing text or exponent, and
  // nothing too large for 64 bits.
  for (const char* name : {"", "abc", "1700000600x", " 1700000600", "1700000600 ", "1.7e9", "99999999999999999999"})
    EXPECT_FALSE(check.LongTermKey(name, "velmo")) << '"' << name << '"';
}

// LongTermKey checks only the time in the name and derives the key from its own secret and the
// given realm. A credential made with another secret therefore gets a key that does not match the
// client's.
TEST_F(CredentialCheckTest, RealmAndSecretEnterTheKey) {
  auto ours = CredentialUntil("secret", now + 10min);
  auto theirs = CredentialUntil("another secret", now + 10min);
  ASSERT_TRUE(ours && theirs);
  auto key = check.LongTermKey(theirs->Username, "velmo");
  ASSERT_TRUE(key);  // the name is a valid time: the integrity check is what refuses it
  EXPECT_NE(*key, clientKey(*theirs, "velmo"));
  EXPECT_EQ(*key, clientKey(*ours, "velmo"));
  // The same name under another realm gives a different key.
  EXPECT_NE(*check.LongTermKey(ours->Username, "other realm"), clientKey(*ours, "velmo"));
}

}  // namespace
}  // namespace velmo::relay
