/*
 * Tests VideoEncoder and VideoDecoder for VP8 and VP9. The encoder codes a region of a frame into
 * a stream that starts with a key frame, keys again on request and on a new region size, and
 * otherwise sends delta frames. The decoder turns each proto::VideoFrame back into an opaque
 * picture of the region's size. Frames come from scene, which scrolls glyph windows over a
 * gradient so that successive frames differ. Refusals are checked by their exact message: a delta
 * frame with no key frame to follow, bytes or sizes that disagree with the region, a codec
 * mismatch, and regions or pictures beyond the screen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "coding/region.hpp"
#include "coding/video.hpp"
#include "support/psnr.hpp"

namespace velmo::coding {
namespace {

using namespace std::chrono_literals;
using capture::Image;
using capture::Rect;
using proto::VideoCodec;

// A desktop-like picture: a soft gradient, a light window with dark glyph strokes, shifted
// `shift` pixels to the left, so successive frames scroll.
Image scene(int w, int h, int shift) {
  Image f = Image::make(w, h, capture::PixelOrder::BGRX);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int u = x + shift;
      std::uint8_t* p = f.row(y) + 4 * x;
      // In scrolled coordinates, the window excludes the first 40 columns of every 200 and the
      // first 20 rows of every 120. Glyph strokes lie only inside it.
      const bool window = u % 200 > 40 && y % 120 > 20;
      const bool glyph = window && (u % 9 < 2 || (y % 12 == 3 && u % 9 < 6)) && y % 12 > 2;
      // wave stays within about 68..188, so its cast never wraps. Red's u + y is taken mod 256 by
      // its cast.
      const auto wave = static_cast<std::uint8_t>(128 + 60 * std::sin(u / 30.0) * std::cos(y / 25.0));
      p[0] = glyph ? 20 : window ? 230 : wave;
      p[1] = glyph ? 25 : window ? 235 : static_cast<std::uint8_t>(255 - wave);
      p[2] = glyph ? 30 : window ? 240 : static_cast<std::uint8_t>(u + y);
      p[3] = 0;
    }
  }
  return f;
}

// Wraps an encoder's output as the message the decoder takes. regionOf turns the Rect into the
// proto region, and the two numeric fields before the bytes are 0.
proto::VideoFrame messageOf(VideoCodec codec, const EncodedVideo& e, const Rect& r) {
  return {codec, e.Key, regionOf(r), 0, 0, e.Bytes};
}

const char* nameOf(VideoCodec c) { return c == VideoCodec::VP9 ? "VP9" : "VP8"; }

// Twelve scrolling frames per case. Frame 0 is a key frame as the stream's first, and frame 7
// because one is requested just before it. All the others are delta frames.
TEST(Video, RoundTripKeepsThePictureAndMarksKeyFrames) {
  struct Case {
    VideoCodec codec;
    Rect region;  // within a 352 × 208 frame
  };
  // The 31..132 by 17..74 region is 101 by 57 pixels, odd in both directions.
  const Case cases[] = {
      {VideoCodec::VP8, {0, 0, 352, 208}},
      {VideoCodec::VP9, {0, 0, 352, 208}},
      {VideoCodec::VP8, {31, 17, 132, 74}},  // odd sizes: chroma covers a half pixel
      {VideoCodec::VP9, {31, 17, 132, 74}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.codec)) + " region " + std::to_string(c.region.width()) + "x" +
                 std::to_string(c.region.height()));
    VideoEncoder encoder({.Codec = c.codec, .BitrateKbps = 3000});
    VideoDecoder decoder;
    for (int i = 0; i < 12; ++i) {
      if (i == 7) encoder.RequestKeyFrame();
      const Image frame = scene(352, 208, 4 * i);
      auto e = encoder.Encode(frame, c.region, 50ms * i);
      ASSERT_TRUE(e) << e.error().message;
      EXPECT_EQ(e->Key, i == 0 || i == 7) << "frame " << i;
      // The 4096 by 4096 screen bound is above every region here.
      auto d = decoder.Decode(messageOf(c.codec, *e, c.region), 4096, 4096);
      ASSERT_TRUE(d) << "frame " << i << ": " << d.error().message;
      ASSERT_EQ((*d)->width(), c.region.width());
      ASSERT_EQ((*d)->height(), c.region.height());
      EXPECT_GE(test::psnr(**d, frame, static_cast<int>(c.region.minX), static_cast<int>(c.region.minY)), 30.0)
          << "frame " << i;
      EXPECT_EQ((*d)->pixel(0, 0)[3], 255);
    }
  }
}

TEST(Video, ANewRegionSizeStartsANewStream) {
  for (VideoCodec codec : {VideoCodec::VP8, VideoCodec::VP9}) {
    SCOPED_TRACE(nameOf(codec));
    VideoEncoder encoder({.Codec = codec});
    VideoDecoder decoder;
    // Region two is region one moved by 8 at the same 160 by 96 size, so its frame is a delta
    // frame. Region three is 96 by 64, so it must start a new stream with a key frame.
    const Rect regions[] = {{0, 0, 160, 96}, {8, 8, 168, 104}, {0, 0, 96, 64}};
    const bool keys[] = {true, false, true};  // moved, same size: the stream goes on
    for (int i = 0; i < 3; ++i) {
      const Image frame = scene(200, 120, i);
      auto e = encoder.Encode(frame, regions[i], 40ms * i);
      ASSERT_TRUE(e) << e.error().message;
      EXPECT_EQ(e->Key, keys[i]) << i;
      auto d = decoder.Decode(messageOf(codec, *e, regions[i]), 4096, 4096);
      ASSERT_TRUE(d) << i << ": " << d.error().message;
      EXPECT_EQ((*d)->width(), regions[i].width());
      EXPECT_GE(test::psnr(**d, frame, static_cast<int>(regions[i].minX), static_cast<int>(regions[i].minY)), 30.0) << i;
    }
  }
}

TEST(Video, EncoderRefusesARegionOutsideTheFrame) {
  VideoEncoder encoder({});
  const Image frame = scene(64, 64, 0);
  // 65 passes the 64-wide frame, -2 starts left of it, and 10..10 has zero width. All three are
  // refused with the same message.
  for (const Rect& r : {Rect{0, 0, 65, 64}, Rect{-2, 0, 30, 30}, Rect{10, 10, 10, 20}}) {
    auto e = encoder.Encode(frame, r, 0ms);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "coding: video frame could not be encoded: region outside the frame");
  }
}

TEST(Video, DecoderRefusesFramesItCannotShowAndWaitsForTheNextKeyFrame) {
  const Rect region{0, 0, 96, 64};
  // Real frames are encoded once. vp8Delta follows vp8Key in its stream, so it only decodes once
  // that key frame has been decoded.
  std::vector<std::uint8_t> vp8Key, vp8Delta, vp9Key;
  {
    VideoEncoder vp8({.Codec = VideoCodec::VP8});
    auto k = vp8.Encode(scene(96, 64, 0), region, 0ms);
    ASSERT_TRUE(k);
    vp8Key.assign(k->Bytes.begin(), k->Bytes.end());
    auto d = vp8.Encode(scene(96, 64, 3), region, 40ms);
    ASSERT_TRUE(d);
    vp8Delta.assign(d->Bytes.begin(), d->Bytes.end());
    VideoEncoder vp9({.Codec = VideoCodec::VP9});
    auto k9 = vp9.Encode(scene(96, 64, 0), region, 0ms);
    ASSERT_TRUE(k9);
    vp9Key.assign(k9->Bytes.begin(), k9->Bytes.end());
  }
  const std::vector<std::uint8_t> garbage(300, 0x5C);
  auto frame = [](VideoCodec codec, bool key, std::uint16_t w, std::uint16_t h, const std::vector<std::uint8_t>& bytes) {
    return proto::VideoFrame{codec, key, {0, 0, w, h}, 0, 0, bytes};
  };
  const std::string malformed = "coding: malformed video frame", noKey = "coding: video frame without its key frame";
  struct Case {
    const char* name;
    proto::VideoFrame frame;
    std::string error;
  };
  // 96 by 66 disagrees with the key frame's 96 by 64 picture, and a width of 5000 passes the 4096
  // screen.
  const Case cases[] = {
      {"a delta frame first", frame(VideoCodec::VP8, false, 96, 64, vp8Delta), noKey},
      {"a key frame of another size than its region", frame(VideoCodec::VP8, true, 96, 66, vp8Key), malformed},
      {"bytes that are no key frame", frame(VideoCodec::VP8, true, 96, 64, garbage), malformed},
      {"a VP9 key frame called VP8", frame(VideoCodec::VP8, true, 96, 64, vp9Key), malformed},
      {"a region wider than the screen", frame(VideoCodec::VP8, true, 5000, 64, vp8Key), malformed},
      {"no bytes", frame(VideoCodec::VP8, true, 96, 64, {}), malformed},
  };
  // The cases run in order on one decoder that never receives a good key frame, so the first delta
  // frame has nothing to follow.
  VideoDecoder decoder;
  for (const auto& c : cases) {
    auto d = decoder.Decode(c.frame, 4096, 4096);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().message, c.error) << c.name;
  }

  // A failed key frame leaves the stream without one: its delta frames wait for the next.
  ASSERT_TRUE(decoder.Decode(frame(VideoCodec::VP8, true, 96, 64, vp8Key), 4096, 4096));
  ASSERT_FALSE(decoder.Decode(frame(VideoCodec::VP8, true, 96, 64, garbage), 4096, 4096));
  auto late = decoder.Decode(frame(VideoCodec::VP8, false, 96, 64, vp8Delta), 4096, 4096);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, noKey);
  // A good key frame restores the stream, after which the delta frame decodes.
  ASSERT_TRUE(decoder.Decode(frame(VideoCodec::VP8, true, 96, 64, vp8Key), 4096, 4096));
  EXPECT_TRUE(decoder.Decode(frame(VideoCodec::VP8, false, 96, 64, vp8Delta), 4096, 4096));
  // A delta frame of the other codec does not follow this stream's key frame.
  auto other = decoder.Decode(frame(VideoCodec::VP9, false, 96, 64, vp8Delta), 4096, 4096);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, noKey);
}

}  // namespace
}  // namespace velmo::coding

namespace velmo::coding {
namespace {

// VP9's delta frames may state a new size of their own (the codec scales its references), so
// the decoder must not make pictures beyond the screen whatever a frame says, rather than decode
// it and only then find the size wrong. Here the stream is larger than the screen has become.
TEST(Video, Vp9FrameGetsNoPictureBeyondTheScreen) {
  const Rect whole{0, 0, 1280, 720};
  VideoEncoder encoder({.Codec = VideoCodec::VP9});
  auto key = encoder.Encode(scene(1280, 720, 0), whole, 0ms);
  ASSERT_TRUE(key);
  const std::vector<std::uint8_t> keyBytes(key->Bytes.begin(), key->Bytes.end());
  auto delta = encoder.Encode(scene(1280, 720, 4), whole, 40ms);
  ASSERT_TRUE(delta);

  VideoDecoder decoder;
  // The key frame is decoded against a 1280 by 720 screen, so the stream's pictures are that size.
  ASSERT_TRUE(decoder.Decode({VideoCodec::VP9, true, {0, 0, 1280, 720}, 0, 0, keyBytes}, 1280, 720));
  // The region and screen shrink to 320 by 240, while the delta frame still continues the 1280 by
  // 720 stream. Its picture would be larger than this screen, so it must be refused.
  auto d = decoder.Decode({VideoCodec::VP9, false, {0, 0, 320, 240}, 0, 0, delta->Bytes}, 320, 240);
  ASSERT_FALSE(d);
  // With libvpx's words: refused inside the decoder, before a 1280 × 720 picture was made.
  EXPECT_TRUE(d.error().message.starts_with("coding: malformed video frame: ")) << d.error().message;
}

}  // namespace
}  // namespace velmo::coding
