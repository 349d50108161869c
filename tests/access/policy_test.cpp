#include "access/policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmo::access {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Computed by Debian's argon2 program, not by our code:
//   printf %s 'пароль-123' | argon2 'velmo-test-salt!' -id -t 1 -k 65536 -p 4 -l 32 -r
TEST(Verifier, MatchesTheReferenceArgon2idProgram) {
  auto key = Verifier("пароль-123", bytesOf("velmo-test-salt!"));
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, fromHex("fe1d14f864728da7554e2b43f5be198412cb7c4b05e88d021450848c4d164ec7"));
}

TEST(Verifier, RefusesASaltTooShortForArgon2) {
  // A host only ever sends 16 bytes; a shorter salt must fail rather than give a key.
  auto key = Verifier("secret", bytesOf("short"));
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().message.starts_with("access: argon2id: ")) << key.error().message;
}

TEST(Response, IsHmacSha256) {
  // RFC 4231, test case 2.
  EXPECT_EQ(Response(bytesOf("Jefe"), bytesOf("what do ya want for nothing?")),
            fromHex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

TEST(Nonce, IsSixteenFreshBytes) {
  Bytes a = Nonce(), b = Nonce();
  EXPECT_EQ(a.size(), kChallengeSize);
  EXPECT_NE(a, b);
}

// The whole exchange: the host makes a policy, the viewer derives the key from the salt it
// was sent and answers the host's challenge.
TEST(Policy, ViewerWithTheRightPasswordPassesAndOthersDoNot) {
  auto policy = NewPolicy("correct horse", /*control=*/true, /*clipboard=*/false);
  ASSERT_TRUE(policy) << policy.error().message;
  EXPECT_EQ(policy->Salt.size(), kSaltSize);
  EXPECT_TRUE(policy->Control);
  EXPECT_FALSE(policy->Clipboard);

  Bytes challenge = Nonce();
  auto viewerKey = Verifier("correct horse", policy->Salt);
  ASSERT_TRUE(viewerKey);
  EXPECT_EQ(*viewerKey, policy->Verifier);
  EXPECT_TRUE(policy->Verify(challenge, Response(*viewerKey, challenge)));

  auto wrongKey = Verifier("correct horse ", policy->Salt);
  ASSERT_TRUE(wrongKey);
  EXPECT_FALSE(policy->Verify(challenge, Response(*wrongKey, challenge)));
  // An answer to an earlier challenge does not pass a new one.
  EXPECT_FALSE(policy->Verify(Nonce(), Response(*viewerKey, challenge)));
}

TEST(Policy, NewPoliciesForOnePasswordDrawNewSalts) {
  auto a = NewPolicy("same", false, false);
  auto b = NewPolicy("same", false, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Salt, b->Salt);
  EXPECT_NE(a->Verifier, b->Verifier);
}

TEST(Policy, VerifyRejectsMalformedResponses) {
  Policy p;
  p.Verifier = fromHex("fe1d14f864728da7554e2b43f5be198412cb7c4b05e88d021450848c4d164ec7");
  Bytes challenge = bytesOf("0123456789abcdef");
  Bytes good = Response(p.Verifier, challenge);
  ASSERT_TRUE(p.Verify(challenge, good));

  Bytes flipped = good;
  flipped[31] ^= 1;
  Bytes longer = good;
  longer.push_back(0);

  struct Case {
    const char* name;
    Bytes response;
  } cases[] = {
      {"empty", {}},
      {"31 bytes", Bytes(good.begin(), good.end() - 1)},
      {"33 bytes", longer},
      {"last bit flipped", flipped},
  };
  for (const auto& c : cases) EXPECT_FALSE(p.Verify(challenge, c.response)) << c.name;
}

TEST(Policy, WithoutAProperVerifierAcceptsNothing) {
  // A damaged configuration may hold no verifier; HMAC under an empty key is something
  // anyone can compute, so it must not open the door.
  Bytes challenge = Nonce();
  for (Bytes verifier : {Bytes{}, Bytes(16, 7)}) {
    Policy p;
    p.Verifier = verifier;
    EXPECT_FALSE(p.Verify(challenge, Response(verifier, challenge))) << verifier.size() << "-byte verifier";
  }
}

}  // namespace
}  // namespace velmo::access
