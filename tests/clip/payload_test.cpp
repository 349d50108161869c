/*
 * Tests the clip message format: one leading kind byte, 1 for text and 2 for an image, then the
 * body. Text is encoded whenever it is non-empty, and decoding rejects an empty message, kind 0
 * and any unknown kind.
 */
#include "clip/payload.hpp"

#include <gtest/gtest.h>

namespace velmo::clip {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Payload, EncodesTextOrElseImage) {
  EXPECT_EQ(encodePayload({true, "hi", {}}), (Bytes{1, 'h', 'i'}));
  EXPECT_EQ(encodePayload({true, "hi", {0x89, 'P'}}), (Bytes{1, 'h', 'i'}));
  EXPECT_EQ(encodePayload({true, "", {0x89, 'P'}}), (Bytes{2, 0x89, 'P'}));
}

TEST(Payload, DecodesKnownKindsOnly) {
  struct Case {
    Bytes message;
    bool ok;
    Kind kind;
    std::size_t body;
  } cases[] = {
      {{}, false, {}, 0},         {{0}, false, {}, 0},       {{3, 'x'}, false, {}, 0},
      {{0xff}, false, {}, 0},     {{1}, true, Kind::text, 0}, {{1, 'a', 0, 'b'}, true, Kind::text, 3},
      {{2, 0x89}, true, Kind::image, 1},
  };
  for (const Case& c : cases) {
    auto d = decodePayload(c.message);
    ASSERT_EQ(d.has_value(), c.ok) << testing::PrintToString(c.message);
    if (!c.ok) continue;
    EXPECT_EQ(d->kind, c.kind);
    EXPECT_EQ(d->body.size(), c.body);
    if (c.body) {
      // The body must be a view into the message itself, starting just past the kind byte, not a
      // copy of it.
      EXPECT_EQ(d->body.data(), c.message.data() + 1);
    }
  }
}

}  // namespace
}  // namespace velmo::clip
