/*
 * Checks the base64 helpers against the RFC 4648 vectors in both directions, shows that arbitrary
 * bytes such as zero and 0xff survive a round trip, and shows that decoding rejects malformed text
 * rather than guessing.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

using velmo::util::base64Decode;
using velmo::util::base64Encode;

TEST(Base64, RoundTripsTheStandardVectors) {
  // RFC 4648 section 10
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    auto back = base64Decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64, KeepsZeroBytesAndHighBytes) {
  std::vector<std::uint8_t> bytes = {0, 0xff, 0, 0xfe, 0x80};
  // Encoding takes raw bytes as well as strings, and decoding yields the same byte vector back.
  EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
}

TEST(Base64, RejectsMalformedText) {
  // Decoding is strict: missing padding ("Zg"), a misplaced or excess '=', a newline or space, and
  // the URL-safe characters '-' and '_' all give an empty result.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v\n", " Zm9", "Zm9-", "Zm_v", "=Zm9", "Zm9vYg=Z"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}
