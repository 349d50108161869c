/*
 * Tests the binary framing of video frames and palette rectangles. Each message is a kind byte,
 * big-endian fields and a 32-bit payload length, followed by the payload. Decoders return a
 * payload view into the message rather than a copy. They reject a message whose kind, codec, flags
 * or length disagree with its bytes, always with the same error message.
 */
#include <gtest/gtest.h>

#include "proto/coded_rect.hpp"

namespace velmo::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CodedRect, VideoFrameHeaderIsBigEndianAndDecodesToTheSameFields) {
  const Bytes payload = {0x9D, 0x01, 0x2A};
  VideoFrame f{VideoCodec::VP9, true, {0x0102, 3, 0x0780, 0x0438}, 0x0102030405060708, 0x0A0B0C0D, payload};
  const Bytes m = EncodeVideoFrame(f);
  // Traced: kind 5, codec 2 for VP9, flags 1 for a key frame, then x, y, w and h as 16-bit values.
  // After them come the 8-byte capture time, the 4-byte encode time, the length 3 and the payload,
  // which starts at byte 27.
  EXPECT_EQ(m, (Bytes{5, 2, 1, 0x01, 0x02, 0, 3, 0x07, 0x80, 0x04, 0x38, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C,
                      0x0D, 0, 0, 0, 3, 0x9D, 0x01, 0x2A}));
  auto d = DecodeVideoFrame(m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Codec, VideoCodec::VP9);
  EXPECT_TRUE(d->Key);
  EXPECT_EQ(d->At, f.At);
  EXPECT_EQ(d->CaptureUs, f.CaptureUs);
  EXPECT_EQ(d->EncodeUs, f.EncodeUs);
  EXPECT_EQ(d->Payload.data(), m.data() + VideoFrameHeaderSize) << "the payload refers to the message";
  EXPECT_EQ(d->Payload.size(), 3u);

  f.Key = false;
  f.Codec = VideoCodec::VP8;
  // Clearing Key gives flags 0, and the codec changes, so both fields must decode on their own.
  auto delta = DecodeVideoFrame(EncodeVideoFrame(f));
  ASSERT_TRUE(delta);
  EXPECT_FALSE(delta->Key);
  EXPECT_EQ(delta->Codec, VideoCodec::VP8);
}

TEST(CodedRect, PaletteRectHasTheTileLayoutUnderItsOwnKind) {
  const Bytes payload = {0, 10, 20, 30};
  const Bytes m = EncodePaletteRect({0x0102, 0x0304, 5, 6}, payload);
  // The same 13-byte header as a tile, but with kind 4: x 0x0102, y 0x0304, w 5, h 6, then length
  // 4 and the payload.
  EXPECT_EQ(m, (Bytes{4, 1, 2, 3, 4, 0, 5, 0, 6, 0, 0, 0, 4, 0, 10, 20, 30}));
  auto d = DecodePaletteRect(m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->At, (Region{0x0102, 0x0304, 5, 6}));
  EXPECT_EQ(d->Payload.data(), m.data() + PaletteRectHeaderSize);
  EXPECT_EQ(d->Payload.size(), 4u);
}

TEST(CodedRect, DecodersRefuseMalformedMessages) {
  const Bytes frame = EncodeVideoFrame({VideoCodec::VP8, true, {0, 0, 16, 16}, 1, 2, Bytes{1, 2}});
  const Bytes rect = EncodePaletteRect({0, 0, 1, 1}, Bytes{0, 1, 2, 3});
  // Each helper takes or builds its own copy, so frame and rect stay intact for the other cases.
  auto with = [](Bytes m, std::size_t at, std::uint8_t v) {
    m[at] = v;
    return m;
  };
  auto cut = [](const Bytes& m, std::size_t n) { return Bytes(m.begin(), m.end() - static_cast<std::ptrdiff_t>(n)); };
  auto longer = [](Bytes m) {
    m.push_back(0);
    return m;
  };
  struct Case {
    const char* name;
    Bytes message;
    bool video;
  };
  const Case cases[] = {
      {"video: empty", {}, true},
      {"video: a tile's kind", with(frame, 0, 1), true},
      {"video: header only, a payload stated", cut(frame, 2), true},
      {"video: payload one byte short", cut(frame, 1), true},
      {"video: payload one byte long", longer(frame), true},
      {"video: length 0xFFFFFFFF", with(with(frame, 23, 0xFF), 24, 0xFF), true},
      {"video: codec 0", with(frame, 1, 0), true},
      {"video: codec 3", with(frame, 1, 3), true},
      {"video: an unknown flag", with(frame, 2, 3), true},
      {"palette: empty", {}, false},
      {"palette: a video frame's kind", with(rect, 0, 5), false},
      {"palette: 12 bytes", Bytes(rect.begin(), rect.begin() + 12), false},
      {"palette: payload one byte short", cut(rect, 1), false},
      {"palette: payload one byte long", longer(rect), false},
  };
  for (const auto& c : cases) {
    // A decode that succeeds yields an empty string, which fails the expectation just as a wrong
    // message would.
    auto error = c.video ? (DecodeVideoFrame(c.message) ? std::string() : DecodeVideoFrame(c.message).error().message)
                         : (DecodePaletteRect(c.message) ? std::string() : DecodePaletteRect(c.message).error().message);
    EXPECT_EQ(error, "proto: malformed video packet") << c.name;
  }
}

}  // namespace
}  // namespace velmo::proto
