/*
 * Checks the pure encoders behind clipboard file lists. encodeDropFiles turns UTF-8 paths into a
 * byte block: the fixed 20-byte kHeader, then each path as little-endian UTF-16 with its own zero
 * terminator, then one more zero unit. utf8ToUtf16 does the conversion and writes one U+FFFD for
 * each byte it cannot decode.
 */
#include "winclip/drop_files.hpp"

#include <gtest/gtest.h>

namespace velmo::winclip {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kHeader = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

// Builds the expected block by prefixing the given UTF-16 bytes with kHeader.
Bytes withHeader(Bytes list) {
  Bytes out = kHeader;
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

TEST(DropFiles, OnePath) {
  Bytes block = encodeDropFiles({"C:\\a.txt"});
  EXPECT_EQ(block, withHeader({'C', 0, ':', 0, '\\', 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, 0, 0, 0, 0}));
  // 20 header bytes, plus "C:\a.txt" as 8 units and its terminator at 2 bytes each, plus the
  // 2-byte closing terminator: 40 bytes.
  EXPECT_EQ(block.size(), 20u + 2 * (8 + 1) + 2);
}

TEST(DropFiles, SeveralPathsAndCharactersBeyondTheBasicPlane) {
  // "я" is one UTF-16 unit; U+1F600 is the surrogate pair D83D DE00.
  EXPECT_EQ(encodeDropFiles({"я", "\xF0\x9F\x98\x80", "b"}),
            withHeader({0x4F, 0x04, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'b', 0, 0, 0, 0, 0}));
}

// With no paths, only the closing terminator follows the header.
TEST(DropFiles, EmptyList) { EXPECT_EQ(encodeDropFiles({}), withHeader({0, 0})); }

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string want;
  } cases[] = {
      {"ok", u"ok"},
      {"\xff", u"\uFFFD"},
      {"a\xe2\x82", u"a\uFFFD\uFFFD"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},          // overlong
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate written as UTF-8
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"€\xF0\x90\x8D\x88", u"€\U00010348"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToUtf16(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace velmo::winclip
