/*
 * Pins the wire format. A header is kind 1, a two-byte big-endian name length, the name bytes and
 * an eight-byte big-endian size; a chunk is kind 2 plus its payload, and an end is the single byte
 * 3.
 */
#include "filexfer/messages.hpp"

#include <gtest/gtest.h>

namespace velmo::filexfer {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Messages, HeaderLayout) {
  EXPECT_EQ(encodeHeader("ab", 0x0102030405060708ull),
            (Bytes{1, 0, 2, 'a', 'b', 1, 2, 3, 4, 5, 6, 7, 8}));
  auto h = parseHeader(encodeHeader("отчёт.pdf", 1ull << 40));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "отчёт.pdf");
  EXPECT_EQ(h->size, 1ull << 40);
  EXPECT_EQ(encodeChunk(Bytes{9, 8}), (Bytes{2, 9, 8}));
  EXPECT_EQ(encodeEnd(), Bytes{3});
}

TEST(Messages, MalformedHeadersAreRejected) {
  Bytes good = encodeHeader("x", 5);
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes wrongKind = good;
  wrongKind[0] = 2;
  Bytes lengthTooBig = good;
  lengthTooBig[2] = 2;
  Bytes lengthHighByte = good;
  lengthHighByte[1] = 1;
  // Starting from a 12-byte good header, the cases are: empty, one byte, ten bytes (below the
  // 11-byte minimum), one extra byte, one missing byte, the chunk kind, and name lengths of 2 and
  // 257 that overrun the message.
  const Bytes cases[] = {{}, {1}, Bytes(10, 1), longer, shorter, wrongKind, lengthTooBig, lengthHighByte};
  for (const Bytes& m : cases) EXPECT_FALSE(parseHeader(m)) << testing::PrintToString(m);

  auto empty = parseHeader(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->name, "");
}

TEST(Messages, OverlongNameIsCutAtACharacterBoundary) {
  std::string name = "a";
  while (name.size() < kMaxNameBytes + 10) name += "ж";  // two bytes each, odd offsets start them
  auto h = parseHeader(encodeHeader(name, 1));
  ASSERT_TRUE(h);
  EXPECT_LE(h->name.size(), kMaxNameBytes);
  // The cut is at most one byte short, because each character after the first is two bytes.
  EXPECT_GE(h->name.size(), kMaxNameBytes - 1);
  EXPECT_EQ(name.compare(0, h->name.size(), h->name), 0);
  EXPECT_NE(static_cast<unsigned char>(h->name.back()) & 0xC0, 0xC0);  // not a lone lead byte
}

}  // namespace
}  // namespace velmo::filexfer
