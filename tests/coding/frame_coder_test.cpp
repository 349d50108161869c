/*
 * Tests FrameCoder end to end. Each tick, a Tiler diffs a synthetic frame, FrameCoder turns the
 * changed rectangles into messages, and a Viewer draws them onto its own screen image so the
 * result can be measured against the frame. The frames scroll a photograph-like field sideways
 * under a fixed two-colour text tile. The tests check three things. With nothing announced, the
 * output equals the plain JPEG tile path byte for byte. Sustained motion switches to video, and a
 * still period ends with a sharper refresh. Video that does not fit a message goes out as still
 * pictures.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

#include "capture/jpeg.hpp"
#include "capture/runs.hpp"
#include "capture/tiler.hpp"
#include "coding/coded_decoder.hpp"
#include "coding/frame_coder.hpp"
#include "proto/coded_rect.hpp"
#include "proto/tile_codec.hpp"
#include "support/psnr.hpp"

namespace velmo::coding {
namespace {

using namespace std::chrono_literals;
using capture::Image;
using capture::Rect;
using Messages = std::vector<std::vector<std::uint8_t>>;

// 512 by 384 is four by three tiles of 128, so the text window fills exactly the top-left tile.
constexpr int kW = 512, kH = 384;

// A photograph-like field scrolling sideways by `shift`, under a still window of text in the top
// left tile (two colours, so palette-coded where the viewer allows it).
Image frameAt(int shift) {
  Image f = Image::make(kW, kH, capture::PixelOrder::BGRX);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = f.row(y) + 4 * x;
      if (x < 128 && y < 128) {
        const bool ink = (x % 6 < 2 || y % 10 == 3) && y % 10 > 1;
        p[0] = p[1] = p[2] = ink ? 20 : 235;
      } else {
        // Only the field shifts with the tick. The text tile's pixels are the same in every frame.
        const int u = x + shift;
        p[0] = static_cast<std::uint8_t>(128 + 60 * std::sin(u / 17.0) * std::cos(y / 23.0));
        p[1] = static_cast<std::uint8_t>(128 + 50 * std::sin(u / 13.0 + y / 29.0));
        // The (x*7+y*3)%9 term adds a small fixed texture, so red is not a purely smooth wave.
        p[2] = static_cast<std::uint8_t>(128 + 40 * std::cos((u + y) / 19.0) + (x * 7 + y * 3) % 9);
      }
      p[3] = 0;
    }
  }
  return f;
}

// The viewer's screen: every kind of "video" message drawn where it goes.
class Viewer {
 public:
  // screen_ is a frame-sized picture that messages are drawn onto. The one TurboJPEG handle is
  // released in the destructor.
  Viewer() : screen_(Image::make(kW, kH)), jpeg_(tjInitDecompress()) {}
  ~Viewer() { tjDestroy(jpeg_); }

  // JPEG tiles are decoded here directly with TurboJPEG as RGBA. Every other kind goes through
  // CodedDecoder, which checks it against the 512 by 384 screen.
  void apply(const std::vector<std::uint8_t>& m) {
    if (m[0] == proto::TileKind) {
      auto t = proto::DecodeTile(m);
      // An ASSERT in a void function only returns from apply. That is why callers wrap apply in
      // ASSERT_NO_FATAL_FAILURE, so a failure stops the test.
      ASSERT_TRUE(t);
      Image tile = Image::make(t->W, t->H);
      // The image's pitch is passed so that each row is written at the image's stride. Any nonzero
      // return fails the test.
      ASSERT_EQ(tjDecompress2(jpeg_, t->Payload.data(), t->Payload.size(), tile.data(), t->W, static_cast<int>(tile.pitch()), t->H, TJPF_RGBA, 0), 0);
      draw(tile, {t->X, t->Y, t->X + t->W, t->Y + t->H});
      return;
    }
    auto d = coded_.Decode(m, kW, kH);
    ASSERT_TRUE(d) << d.error().message;
    draw(*d->Picture, d->Target);
  }

  const Image& screen() const { return screen_; }

 private:
  // Copies each picture row into the screen at the target's origin without clipping, so it relies
  // on every target fitting the screen.
  void draw(const Image& picture, const Rect& at) {
    for (int y = 0; y < picture.height(); ++y) {
      std::memcpy(screen_.row(static_cast<int>(at.minY) + y) + 4 * at.minX, picture.row(y), 4 * static_cast<std::size_t>(picture.width()));
    }
  }

  Image screen_;
  tjhandle jpeg_;
  CodedDecoder coded_;
};

// Copies the screen's top-left 128 by 128, where the text tile sits, and compares it with the same
// corner of the frame. Infinity means pixel-exact.
double exactTextTile(const Image& screen, const Image& frame) {
  Image part = Image::make(128, 128);
  for (int y = 0; y < 128; ++y) std::memcpy(part.row(y), screen.row(y), 4 * 128);
  return test::psnr(part, frame, 0, 0);
}

// The reference path is built by hand from its own Tiler, joinNeighbours and TileEncoder. Both
// tilers see the same frames, so their diffs agree.
TEST(FrameCoder, NothingAnnouncedGivesTodaysTilesByteForByte) {
  FrameCoder coder({.Use = {}, .MaxMessage = 262144});
  capture::Tiler tiler(128), todaysTiler(128);
  capture::TileEncoder todays;
  for (int tick = 0; tick < 8; ++tick) {
    const Image frame = frameAt(5 * tick);
    Messages got;
    // Capture times advance by 50 ms per tick.
    ASSERT_TRUE(coder.Code(frame, tiler.Diff(frame), 70, 50ms * tick, got));
    Messages want;
    for (const auto& r : capture::joinNeighbours(todaysTiler.Diff(frame), 128, 4)) {
      auto jpeg = todays.Encode(frame, r, 70);
      ASSERT_TRUE(jpeg);
      want.push_back(proto::EncodeTile(static_cast<int>(r.minX), static_cast<int>(r.minY), static_cast<int>(r.width()),
                                       static_cast<int>(r.height()), *jpeg));
    }
    ASSERT_EQ(got, want) << "tick " << tick;
  }
}

TEST(FrameCoder, MotionGoesToVideoAndTheStillRegionIsRefreshedSharp) {
  // Enables the palette and VP9, with up to 262144 bytes per message.
  FrameCoder coder({.Use = {.Palette = true, .Video = proto::VideoCodec::VP9}, .MaxMessage = 262144, .BitrateKbps = 1500});
  capture::Tiler tiler(128);
  Viewer viewer;
  int firstVideoTick = -1;
  double videoPsnr = 0;
  Image frame;
  for (int tick = 0; tick < 20; ++tick) {
    frame = frameAt(6 * tick);
    Messages out;
    ASSERT_TRUE(coder.Code(frame, tiler.Diff(frame), 70, 50ms * tick, out));
    bool video = false;
    for (const auto& m : out) {
      ASSERT_NO_FATAL_FAILURE(viewer.apply(m));
      if (m[0] != proto::VideoFrameKind) continue;
      auto v = proto::DecodeVideoFrame(m);
      ASSERT_TRUE(v);
      // firstVideoTick is only set after the loop over messages, so it is still -1 throughout the
      // first video tick, whose frame must be a key frame. Every later one must be a delta frame.
      EXPECT_EQ(v->Key, firstVideoTick < 0) << "tick " << tick << ": the stream starts with a key frame";
      // CaptureUs carries the tick's capture time in microseconds: 50,000 times the tick.
      EXPECT_EQ(v->CaptureUs, static_cast<std::uint64_t>(50'000 * tick));
      // The moving tiles' box covers the whole frame, so once video starts it also takes in the
      // unchanged text tile.
      EXPECT_EQ(v->At, (proto::Region{0, 0, kW, kH}));
      video = true;
    }
    if (video && firstVideoTick < 0) firstVideoTick = tick;
    // Ticks 0 to 4 go as still pictures while motion is counted. From tick 5 on, every tick
    // carries a video frame.
    EXPECT_EQ(video, tick >= 5) << "tick " << tick << ": video once most ticks changed";
    if (firstVideoTick < 0) {
      // Then the video's region (the moving tiles' box) takes it in, lossy until the refresh.
      EXPECT_EQ(exactTextTile(viewer.screen(), frame), std::numeric_limits<double>::infinity())
          << "tick " << tick << ": the text tile beside the photograph came as a palette rectangle";
    }
    // Keeps the last tick's whole-screen PSNR, to compare with the refresh.
    videoPsnr = test::psnr(viewer.screen(), frame, 0, 0);
    EXPECT_GE(videoPsnr, 28.0) << "tick " << tick;
  }

  // Motion stops: a few ticks of nothing, then the region once more as still pictures.
  Messages refresh;
  // The frame stays the last one, so the diffs are empty. Nothing is sent for three ticks, and the
  // refresh comes on the fourth.
  for (int tick = 0; tick < 4; ++tick) {
    Messages out;
    ASSERT_TRUE(coder.Code(frame, tiler.Diff(frame), 70, 50ms * (20 + tick), out));
    EXPECT_EQ(out.empty(), tick < 3) << "still tick " << tick;
    refresh.insert(refresh.end(), out.begin(), out.end());
  }
  ASSERT_FALSE(refresh.empty());
  for (const auto& m : refresh) {
    EXPECT_NE(m[0], proto::VideoFrameKind);
    ASSERT_NO_FATAL_FAILURE(viewer.apply(m));
  }
  const double sharp = test::psnr(viewer.screen(), frame, 0, 0);
  // Over the whole screen, the refresh must beat the last video picture by at least 2 dB.
  EXPECT_GE(sharp, videoPsnr + 2) << "the refresh at quality 90 is sharper than the video (" << videoPsnr << " dB)";
  // The refreshed region brings the text tile back pixel-exact, which a lossy picture of it would
  // not.
  EXPECT_EQ(exactTextTile(viewer.screen(), frame), std::numeric_limits<double>::infinity());
}

TEST(FrameCoder, AVideoFrameTooLargeForAMessageGoesAsStillPictures) {
  // With MaxMessage at 600, no video frame may be sent. Every tick must reach the viewer through
  // still messages alone.
  FrameCoder coder({.Use = {.Video = proto::VideoCodec::VP8}, .MaxMessage = 600});
  capture::Tiler tiler(128);
  Viewer viewer;
  for (int tick = 0; tick < 10; ++tick) {
    const Image frame = frameAt(6 * tick);
    Messages out;
    ASSERT_TRUE(coder.Code(frame, tiler.Diff(frame), 70, 50ms * tick, out));
    for (const auto& m : out) {
      EXPECT_NE(m[0], proto::VideoFrameKind) << "no frame of this region fits in 600 bytes";
      ASSERT_NO_FATAL_FAILURE(viewer.apply(m));
    }
    // 25 dB is the floor for the still pictures that stand in place of video.
    EXPECT_GE(test::psnr(viewer.screen(), frame, 0, 0), 25.0) << "tick " << tick << ": the region still reaches the viewer";
  }
}

}  // namespace
}  // namespace velmo::coding
