/*
 * Tests that still coding and the coded decoder agree. StillCoder turns an area of a frame into
 * palette rectangles or JPEG tiles, depending on whether the palette was announced. CodedDecoder
 * turns palette rectangles and video frames back into a picture plus the screen rectangle it lands
 * on. Every test draws its input from the same synthetic desktop, with a two-colour text half and
 * a grainy photograph half. Palette output is checked pixel-exact, video output against a PSNR
 * floor, and refused messages by their exact error text.
 */
#include <gtest/gtest.h>

#include "coding/coded_decoder.hpp"
#include "coding/still.hpp"
#include "proto/coded_rect.hpp"
#include "proto/tile_codec.hpp"
#include "support/psnr.hpp"

namespace velmo::coding {
namespace {

using namespace std::chrono_literals;
using capture::Image;
using capture::Rect;

// Left half: a light window with dark text strokes (two colours); right half: grain (a photograph).
Image desktop(int w, int h) {
  Image f = Image::make(w, h, capture::PixelOrder::BGRX);
  // A fixed seed makes the grain, and so the coded output, the same on every run.
  std::uint32_t seed = 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = f.row(y) + 4 * x;
      if (x < w / 2) {
        // Ink falls where x mod 7 is 0 or 1, or where y mod 11 is 4, but never on rows where y mod
        // 11 is 0 or 1. That gives vertical strokes, a horizontal bar and blank gaps between
        // lines.
        const bool ink = (x % 7 < 2 || y % 11 == 4) && y % 11 > 1;
        p[0] = p[1] = p[2] = ink ? 16 : 240;
      } else {
        // A linear congruential step whose top bits vary each channel, so the right half is rich
        // in colours and is expected to come back as JPEG tiles.
        seed = seed * 1664525 + 1013904223;
        // Blue adds the seed's top 6 bits (0..63) to 100, green adds its top 4 bits to x/3, and
        // red adds its top 5 bits to y.
        p[0] = static_cast<std::uint8_t>(100 + (seed >> 26));
        p[1] = static_cast<std::uint8_t>(x / 3 + (seed >> 28));
        p[2] = static_cast<std::uint8_t>(y + (seed >> 27));
      }
      p[3] = 0;
    }
  }
  return f;
}

// Each case codes one area and checks the kinds of the emitted messages in order. Only palette
// rectangles are decoded here, because CodedDecoder refuses JPEG tiles, as the third test shows.
TEST(StillAndCodedDecoder, FewColoursGoLosslessOnlyToAViewerThatDecodesThem) {
  const Image frame = desktop(256, 128);
  // Rects are minX, minY, maxX, maxY. text lies wholly in the left half, photo wholly in the right
  // half, and strip spans both.
  const Rect text{8, 16, 120, 80}, photo{136, 16, 250, 80}, strip{0, 0, 256, 128};
  struct Case {
    const char* name;
    bool palette;
    Rect area;
    std::vector<std::uint8_t> kinds;
  };
  const Case cases[] = {
      {"text, palette announced", true, text, {proto::PaletteRectKind}},
      {"photograph, palette announced", true, photo, {proto::TileKind}},
      {"a strip of a text tile and a photograph tile", true, strip, {proto::PaletteRectKind, proto::TileKind}},
      {"text, palette not announced", false, text, {proto::TileKind}},
      {"the strip, palette not announced: one JPEG", false, strip, {proto::TileKind}},
  };
  // One decoder is reused across cases, so each case also checks that earlier decodes leave it
  // usable.
  CodedDecoder decoder;
  for (const auto& c : cases) {
    StillCoder coder(c.palette, 128);
    std::vector<std::vector<std::uint8_t>> out;
    // The first byte of each message is its kind, and it is compared with the expected list
    // position by position.
    ASSERT_TRUE(coder.Code(frame, c.area, 70, out)) << c.name;
    ASSERT_EQ(out.size(), c.kinds.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i][0], c.kinds[i]) << c.name << ", message " << i;
      if (out[i][0] != proto::PaletteRectKind) continue;
      // The whole frame's size is passed as the screen, and the decoder checks that the rectangle
      // fits inside it.
      auto d = decoder.Decode(out[i], frame.width(), frame.height());
      ASSERT_TRUE(d) << c.name << ": " << d.error().message;
      // With a palette announced, only the strip's left 128 columns (the text part) come as a
      // palette rectangle, so that is the Target expected.
      const Rect want = c.area == strip ? Rect{0, 0, 128, 128} : c.area;
      EXPECT_EQ(d->Target, want) << c.name;
      // psnr compares the picture with the frame at the target's corner. Infinity means zero
      // error, so every pixel is equal.
      EXPECT_EQ(test::psnr(*d->Picture, frame, static_cast<int>(want.minX), static_cast<int>(want.minY)),
                std::numeric_limits<double>::infinity())
          << c.name << ": pixel-exact";
    }
  }
}

TEST(StillAndCodedDecoder, VideoFramesLandOnTheirRegion) {
  const Image frame = desktop(320, 192);
  const Rect region{64, 32, 320, 160};
  VideoEncoder encoder({.Codec = proto::VideoCodec::VP9, .BitrateKbps = 2000});
  auto e = encoder.Encode(frame, region, 0ms);
  ASSERT_TRUE(e);
  // The message states the region as origin 64,32 with size 256 by 128, which is the same area as
  // region. The decoder must turn it back into that Rect.
  const auto m = proto::EncodeVideoFrame({proto::VideoCodec::VP9, e->Key, {64, 32, 256, 128}, 0, 0, e->Bytes});
  CodedDecoder decoder;
  auto d = decoder.Decode(m, 320, 192);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->Target, region);
  // 30 dB is the bar for lossy video, measured at the region's corner in the frame.
  EXPECT_GE(test::psnr(*d->Picture, frame, 64, 32), 30.0);
}

// Messages are built directly with the proto encoders to test bounds on a 64 by 64 screen.
TEST(StillAndCodedDecoder, RefusesMessagesThatDoNotFitTheScreenOrAreNotItsKinds) {
  const Image frame = desktop(64, 64);
  StillCoder coder(true, 128);
  std::vector<std::vector<std::uint8_t>> coded;
  ASSERT_TRUE(coder.Code(frame, {0, 0, 32, 32}, 70, coded));
  ASSERT_EQ(coded.size(), 1u);
  // Stripping the header leaves the bare palette payload, so it can be rewrapped under any
  // rectangle.
  const auto payload = std::span<const std::uint8_t>(coded[0]).subspan(proto::PaletteRectHeaderSize);
  VideoEncoder encoder({});
  auto e = encoder.Encode(frame, {0, 0, 32, 32}, 0ms);
  ASSERT_TRUE(e);
  // Wraps the same 32 by 32 key frame at any origin, so only the position differs between cases.
  auto videoAt = [&](std::uint16_t x, std::uint16_t y) {
    return proto::EncodeVideoFrame({proto::VideoCodec::VP8, true, {x, y, 32, 32}, 0, 0, e->Bytes});
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> message;
    std::string error;
  };
  // 40+32 = 72 and 33+32 = 65 both pass 64. A JPEG tile and an empty message fail with the proto
  // layer's video packet error instead of a coding error.
  const Case cases[] = {
      {"palette rectangle past the right edge", proto::EncodePaletteRect({40, 0, 32, 32}, payload),
       "coding: malformed palette rectangle"},
      {"palette rectangle past the bottom", proto::EncodePaletteRect({0, 33, 32, 32}, payload),
       "coding: malformed palette rectangle"},
      {"video region past the right edge", videoAt(33, 0), "coding: malformed video frame"},
      {"video region past the bottom", videoAt(0, 40), "coding: malformed video frame"},
      {"a JPEG tile", proto::EncodeTile(0, 0, 8, 8, std::vector<std::uint8_t>{0xFF, 0xD8}), "proto: malformed video packet"},
      {"empty", {}, "proto: malformed video packet"},
  };
  CodedDecoder decoder;
  for (const auto& c : cases) {
    auto d = decoder.Decode(c.message, 64, 64);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().message, c.error) << c.name;
  }
  // 32+32 = 64 ends exactly on the edge, so a rectangle whose far corner equals the screen size is
  // accepted.
  EXPECT_TRUE(decoder.Decode(proto::EncodePaletteRect({32, 32, 32, 32}, payload), 64, 64)) << "touching the corner fits";
  EXPECT_TRUE(decoder.Decode(videoAt(32, 32), 64, 64));
}

}  // namespace
}  // namespace velmo::coding
