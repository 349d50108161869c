/*
 * Tests the tile, frame-end and frame-size messages. A tile is kind 1, then x, y, w and h as
 * 16-bit big-endian values, a 32-bit length and the payload. A frame end is kind 2 and a 32-bit
 * counter, and a frame size is kind 3 and two 16-bit values. Decoders return views into the
 * message and reject a wrong kind, a short message or a length that disagrees with the bytes.
 */
#include <gtest/gtest.h>

#include "proto/tile_codec.hpp"

namespace velmo::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TileCodec, EncodesTheHeaderBigEndianWithLow16BitsOfEachCoordinate) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  // Only the low 16 bits of each coordinate are kept: 0x12345 becomes 0x2345, and the height
  // 0x10080 becomes 0x0080, which is 128.
  auto m = EncodeTile(0x12345, 2, 128, 0x10080, jpeg);
  EXPECT_EQ(m, (Bytes{1, 0x23, 0x45, 0, 2, 0, 128, 0, 0x80, 0, 0, 0, 4, 0xFF, 0xD8, 0xFF, 0xD9}));

  auto t = DecodeTile(m);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->X, 0x2345);
  EXPECT_EQ(t->Y, 2);
  EXPECT_EQ(t->W, 128);
  EXPECT_EQ(t->H, 0x80);
  ASSERT_EQ(t->Payload.size(), 4u);
  EXPECT_EQ(t->Payload.data(), m.data() + 13) << "the payload must refer to the message, not a copy";
}

TEST(TileCodec, DecodeChecksTheStatedLength) {
  struct Case {
    const char* name;
    Bytes message;
    bool ok;
  };
  Bytes header0 = {1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0};
  Bytes header1 = {1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 1};
  // huge states 0xFFFFFFFF payload bytes yet carries only two.
  Bytes huge = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 7};
  // oneShort states 3 payload bytes but carries 2; oneLong states 1 and carries 2.
  Bytes oneShort = header1;
  oneShort[12] = 3;
  oneShort.insert(oneShort.end(), {9, 9});
  Bytes oneLong = header1;
  oneLong.insert(oneLong.end(), {9, 9});
  const Case cases[] = {
      {"13 bytes, length 0: empty payload", header0, true},
      {"13 bytes, length 1", header1, false},
      {"length 0xFFFFFFFF on a short message", huge, false},
      {"payload shorter than stated", oneShort, false},
      {"payload longer than stated", oneLong, false},
      {"empty", {}, false},
      {"12 bytes", Bytes(header0.begin(), header0.end() - 1), false},
  };
  for (const auto& c : cases) {
    auto t = DecodeTile(c.message);
    EXPECT_EQ(t.has_value(), c.ok) << c.name;
    // The error text is checked only where decoding failed as expected.
    if (!c.ok && !t) {
      EXPECT_EQ(t.error().message, "proto: malformed video packet") << c.name;
    }
  }
  auto empty = DecodeTile(header0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Payload.empty());
  EXPECT_EQ(empty->W, 3);
}

TEST(TileCodec, FrameEndCarriesTheNumberBigEndian) {
  struct Case {
    std::uint32_t n;
    Bytes want;
  };
  const Case cases[] = {
      {1, {2, 0, 0, 0, 1}},
      {0x01020304, {2, 1, 2, 3, 4}},
      {4294967295u, {2, 0xFF, 0xFF, 0xFF, 0xFF}},
      {static_cast<std::uint32_t>(4294967295u + 1u), {2, 0, 0, 0, 0}},  // the counter wraps to 0
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeFrameEnd(c.n), c.want) << c.n;
}

TEST(TileCodec, FrameEndsAndSizesReadBack) {
  EXPECT_EQ(DecodeFrameEnd(EncodeFrameEnd(0x01020304)), 0x01020304u);
  // A frame end ignores bytes after its counter, while a frame size of six bytes is refused below.
  EXPECT_EQ(DecodeFrameEnd(Bytes{2, 0, 0, 0, 9, 0xAA}), 9u) << "what follows the number is not read";
  EXPECT_EQ(EncodeFrameSize(1920, 1080), (Bytes{3, 0x07, 0x80, 0x04, 0x38}));
  EXPECT_EQ(DecodeFrameSize(EncodeFrameSize(65535, 1)), (FrameSize{65535, 1}));
  const Bytes notThem[] = {{}, {2, 0, 0, 0}, {1, 0, 0, 0, 1}, {3, 0, 1, 0}, {3, 0, 1, 0, 1, 0}, {4, 0, 1, 0, 1}};
  for (const auto& m : notThem) {
    EXPECT_FALSE(DecodeFrameSize(m)) << m.size();
    // Of these messages only the four-byte one starts with the frame-end kind. It is skipped here
    // and checked below as too short.
    if (m.empty() || m[0] != FrameEndKind) EXPECT_FALSE(DecodeFrameEnd(m)) << m.size();
  }
  EXPECT_FALSE(DecodeFrameEnd(Bytes{2, 0, 0, 0}));
}

}  // namespace
}  // namespace velmo::proto
