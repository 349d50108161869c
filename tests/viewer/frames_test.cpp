// Frame reception and the control messages of the host, driven message by message: what is
// drawn, what is dropped, and when a refresh is asked for.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "capture/jpeg.hpp"
#include "coding/palette.hpp"
#include "coding/video.hpp"
#include "proto/coded_rect.hpp"
#include "proto/channel_msg.hpp"
#include "proto/tile_codec.hpp"
#include "viewer/conn_probe.hpp"
#include "viewer/clock.hpp"
#include "viewer/frames.hpp"
#include "support/psnr.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using viewer::ConnProbe;

// A w × h picture of one colour as a tile message at (x, y).
std::vector<std::uint8_t> solidTile(int x, int y, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto img = capture::Image::make(w, h);
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) {
      auto* p = img.row(yy) + xx * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  capture::TileEncoder enc;
  auto jpeg = enc.Encode(img, {0, 0, w, h}, 95);
  EXPECT_TRUE(jpeg);
  return proto::EncodeTile(x, y, w, h, *jpeg);
}

// The red channel at (x, y).
int redAt(const viewer::Screen& s, int x, int y) { return s.read().row(y)[x * 4]; }

struct Recorder {
  std::vector<std::shared_ptr<viewer::Screen>> frames;
  std::vector<std::pair<int, int>> screens, cursors;
  std::vector<std::pair<std::vector<proto::DisplayInfo>, std::int64_t>> displays;
  std::vector<std::int64_t> rtts;
  std::vector<std::string> closed;

  viewer::Events events() {
    return {.OnScreen = [this](int w, int h) { screens.emplace_back(w, h); },
            .OnFrame = [this](const std::shared_ptr<viewer::Screen>& s) { frames.push_back(s); },
            .OnCursor = [this](int x, int y) { cursors.emplace_back(x, y); },
            .OnClosed = [this](const std::string& why) { closed.push_back(why); },
            .OnStats = [this](bool, std::int64_t rtt) { rtts.push_back(rtt); },
            .OnDisplays = [this](const std::vector<proto::DisplayInfo>& d, std::int64_t cur) {
              displays.emplace_back(d, cur);
            }};
  }
};

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = ConnProbe::make(pc, rec.events(), {.View = true}, settings);
    ASSERT_TRUE(conn);
    control = pc->channel("control");
  }

  void video(const std::vector<std::uint8_t>& m) { ConnProbe::video(*conn, m); }
  void ctl(const proto::CtlMsg& m) { ConnProbe::ctl(*conn, proto::marshal(m)); }
  void screen(int w, int h) { ctl({.Type = "screen", .W = w, .H = h}); }
  void frameEnd() { video(proto::EncodeFrameEnd(1)); }
  int refreshes() {
    int n = 0;
    for (const auto& m : control->drain()) n += proto::unmarshalCtl(m)->Type == "refresh";
    return n;
  }

  std::shared_ptr<test::FakePeer> pc = std::make_shared<test::FakePeer>();
  viewer::Settings settings{.RefreshSpacing = 200ms};
  Recorder rec;
  std::shared_ptr<viewer::Conn> conn;
  std::shared_ptr<test::FakeChannel> control;
};

TEST_F(Frames, TilesAreComposedAndEachFrameEndHandsOverTheSameScreen) {
  screen(256, 128);
  ASSERT_EQ(rec.screens, (std::vector<std::pair<int, int>>{{256, 128}}));
  video(solidTile(0, 0, 128, 128, 250, 0, 0));
  video(solidTile(128, 0, 128, 128, 0, 0, 250));
  frameEnd();
  ASSERT_EQ(rec.frames.size(), 1u);
  auto s = rec.frames[0];
  EXPECT_NEAR(redAt(*s, 5, 5), 250, 3);
  EXPECT_NEAR(redAt(*s, 200, 100), 0, 3);
  // Opaque pixels where drawn.
  EXPECT_EQ(s->read().row(5)[5 * 4 + 3], 255);

  video(solidTile(128, 0, 128, 128, 100, 0, 0));
  frameEnd();
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1], s) << "no copy per frame";
  EXPECT_NEAR(redAt(*s, 200, 100), 100, 3);
  EXPECT_EQ(refreshes(), 0);
}

// The encoder codes all-grey pictures with one component and small ones with Huffman tables of
// their own; the viewer draws each kind in its place, opaque.
TEST_F(Frames, GreyAndSmallTilesAreDrawnInPlace) {
  struct Case {
    int x, y, w, h;
    std::uint8_t r, g, b;
  } cases[] = {
      {0, 0, 16, 16, 240, 240, 240},    // small grey
      {16, 0, 13, 7, 30, 30, 30},       // odd-sized grey
      {128, 0, 128, 128, 90, 90, 90},   // large grey
      {0, 64, 24, 16, 200, 40, 10},     // small colour
  };
  screen(256, 128);
  for (const Case& c : cases) video(solidTile(c.x, c.y, c.w, c.h, c.r, c.g, c.b));
  frameEnd();
  ASSERT_EQ(rec.frames.size(), 1u);
  auto view = rec.frames[0]->read();
  for (const Case& c : cases) {
    const std::uint8_t* p = view.row(c.y + c.h / 2) + (c.x + c.w / 2) * 4;
    EXPECT_NEAR(p[0], c.r, 3) << c.x << "," << c.y;
    EXPECT_NEAR(p[1], c.g, 3) << c.x << "," << c.y;
    EXPECT_NEAR(p[2], c.b, 3) << c.x << "," << c.y;
    EXPECT_EQ(p[3], 255) << c.x << "," << c.y;
  }
}

TEST_F(Frames, ScreenMessages) {
  struct Case {
    std::int64_t w, h;
    bool replaces, reported;  // a replaced screen also asks for a full frame
    bool closes = false;      // larger than any real display: the connection ends
  };
  // Each case follows a 64 × 32 screen with a red tile drawn into it.
  const Case cases[] = {
      {64, 32, false, true},   // same size: content kept, still reported
      {65, 32, true, true},    // new size: a new, all-zero screen
      {64, 33, true, true},
      {0, 32, false, false},   // zero or negative: ignored entirely
      {64, -1, false, false},
      {-5, -5, false, false},
      {8192, 16, true, true},     // the largest sides composed
      {16, 8192, true, true},
      {8193, 10, false, false, true},
      {10, 16384, false, false, true},
      {70000, 10, false, false, true},
  };
  for (const auto& c : cases) {
    Recorder local;
    auto pcLocal = std::make_shared<test::FakePeer>();
    auto fresh = ConnProbe::make(pcLocal, local.events(), {.View = true}, settings);
    auto send = [&](const proto::CtlMsg& m) { ConnProbe::ctl(*fresh, proto::marshal(m)); };
    send({.Type = "screen", .W = 64, .H = 32});
    ConnProbe::video(*fresh, solidTile(0, 0, 64, 32, 240, 0, 0));
    ConnProbe::video(*fresh, proto::EncodeFrameEnd(1));
    ASSERT_EQ(local.frames.size(), 1u);
    auto before = local.frames[0];

    send({.Type = "screen", .W = c.w, .H = c.h});
    ConnProbe::video(*fresh, proto::EncodeFrameEnd(2));
    ASSERT_EQ(local.frames.size(), 2u);
    auto after = local.frames[1];
    EXPECT_EQ(local.screens.size(), c.reported ? 2u : 1u) << c.w << "x" << c.h;
    EXPECT_EQ(local.closed, c.closes ? std::vector<std::string>{std::string(viewer::reason::ScreenTooLarge)}
                                     : std::vector<std::string>{})
        << c.w << "x" << c.h;
    auto sentCtl = pcLocal->channel("control")->drain();
    EXPECT_EQ(std::count(sentCtl.begin(), sentCtl.end(), R"({"t":"refresh"})"), c.replaces ? 1 : 0)
        << c.w << "x" << c.h << ": the first screen asks for nothing";
    if (c.replaces) {
      EXPECT_NE(after, before) << c.w << "x" << c.h;
      EXPECT_EQ(after->width(), c.w);
      EXPECT_EQ(after->height(), c.h);
      EXPECT_EQ(after->read().row(0)[0], 0);
      EXPECT_EQ(after->read().row(0)[3], 0) << "transparent black";
      // The old screen stays valid for whoever still holds it.
      EXPECT_NEAR(redAt(*before, 1, 1), 240, 3);
    } else {
      EXPECT_EQ(after, before) << c.w << "x" << c.h;
      EXPECT_NEAR(redAt(*after, 1, 1), 240, 3) << "content kept";
    }
  }
}

TEST_F(Frames, TileDropRules) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> message;
    bool refresh;
  };
  auto wrongLength = solidTile(0, 0, 16, 16, 200, 0, 0);
  wrongLength.push_back(0);  // one byte more than the header states
  auto corrupt = solidTile(0, 0, 16, 16, 200, 0, 0);
  std::memset(corrupt.data() + proto::TileHeaderSize, 0x55, 40);
  auto truncated = solidTile(0, 0, 16, 16, 200, 0, 0);
  truncated.resize(truncated.size() - 20);
  truncated = proto::EncodeTile(0, 0, 16, 16, std::span(truncated).subspan(proto::TileHeaderSize));

  const Case cases[] = {
      {"length mismatch", wrongLength, false},
      {"shorter than a header", {1, 0, 0}, false},
      {"not a JPEG", corrupt, false},
      {"JPEG cut short", truncated, false},
      {"beyond the right edge", solidTile(56, 0, 16, 16, 200, 0, 0), true},
      {"beyond the bottom edge", solidTile(0, 20, 16, 16, 200, 0, 0), true},
      {"far outside", solidTile(60000, 60000, 16, 16, 200, 0, 0), true},
      {"unknown kind", {7, 1, 2, 3}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    Recorder local;
    auto pcLocal = std::make_shared<test::FakePeer>();
    auto fresh = ConnProbe::make(pcLocal, local.events(), {.View = true}, settings);
    ConnProbe::ctl(*fresh, proto::marshal(proto::CtlMsg{.Type = "screen", .W = 64, .H = 32}));
    ConnProbe::video(*fresh, c.message);
    ConnProbe::video(*fresh, proto::EncodeFrameEnd(1));
    ASSERT_EQ(local.frames.size(), 1u) << c.name;
    // Nothing drawn, not even in part.
    auto view = local.frames[0]->read();
    bool untouched = true;
    for (int y = 0; y < view.height(); ++y)
      for (std::size_t i = 0; i < static_cast<std::size_t>(view.width()) * 4; ++i) untouched &= view.row(y)[i] == 0;
    EXPECT_TRUE(untouched) << c.name;
    int refresh = 0;
    for (const auto& m : pcLocal->channel("control")->drain()) refresh += proto::unmarshalCtl(m)->Type == "refresh";
    EXPECT_EQ(refresh, c.refresh ? 1 : 0) << c.name;
  }
}

// Palette rectangles and video frames are drawn like tiles; one that cannot be drawn asks for a
// full frame, which also restarts the host's video stream with a key frame.
TEST_F(Frames, CodedPicturesAreDrawnInPlaceAndOnesThatCannotBeAskForAFullFrame) {
  // Two colours in stripes for the palette, a smooth ramp for the video; 64 × 32 at (16, 8).
  auto picture = capture::Image::make(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      auto* p = picture.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 4), p[1] = static_cast<std::uint8_t>(y * 8), p[2] = 90, p[3] = 255;
    }
  auto stripes = capture::Image::make(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      auto* p = stripes.row(y) + x * 4;
      p[0] = p[1] = p[2] = (x / 3) % 2 ? 20 : 230, p[3] = 255;
    }
  coding::PaletteEncoder palette;
  const auto paletteAt = [&](std::uint16_t x, std::uint16_t y) {
    auto payload = palette.Encode(stripes, {0, 0, 64, 32});
    EXPECT_TRUE(payload);
    return proto::EncodePaletteRect({x, y, 64, 32}, *payload);
  };
  coding::VideoEncoder encoder({.Codec = proto::VideoCodec::VP8, .BitrateKbps = 2000});
  std::vector<std::vector<std::uint8_t>> stream;  // a key frame, then a delta frame
  for (int i = 0; i < 2; ++i) {
    auto e = encoder.Encode(picture, {0, 0, 64, 32}, 50ms * i);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->Key, i == 0);
    stream.push_back(proto::EncodeVideoFrame({proto::VideoCodec::VP8, e->Key, {16, 8, 64, 32}, 0, 0, e->Bytes}));
  }
  auto videoBeyond = stream[0];
  videoBeyond[3] = 0, videoBeyond[4] = 200;  // x = 200 on a 96-wide screen

  struct Case {
    const char* name;
    bool screen;  // a 96 × 48 screen before the messages
    std::vector<std::vector<std::uint8_t>> messages;
    const capture::Image* drawn;  // what lands at (16, 8); null: nothing anywhere
    bool refresh;
  };
  const Case cases[] = {
      {"palette rectangle", true, {paletteAt(16, 8)}, &stripes, false},
      {"video key frame", true, {stream[0]}, &picture, false},
      {"key frame, then a delta frame", true, {stream[0], stream[1]}, &picture, false},
      {"delta frame without its key frame", true, {stream[1]}, nullptr, true},
      {"palette rectangle beyond the screen", true, {paletteAt(40, 8)}, nullptr, true},
      {"video frame beyond the screen", true, {videoBeyond}, nullptr, true},
      {"palette rectangle cut short", true, {{proto::PaletteRectKind, 0, 0}}, nullptr, true},
      {"palette rectangle before any screen", false, {paletteAt(16, 8)}, nullptr, true},
  };
  for (const auto& c : cases) {
    Recorder local;
    auto pcLocal = std::make_shared<test::FakePeer>();
    auto fresh = ConnProbe::make(pcLocal, local.events(), {.View = true}, settings);
    if (c.screen) ConnProbe::ctl(*fresh, proto::marshal(proto::CtlMsg{.Type = "screen", .W = 96, .H = 48}));
    for (const auto& m : c.messages) ConnProbe::video(*fresh, m);
    ConnProbe::video(*fresh, proto::EncodeFrameEnd(1));
    int refresh = 0;
    for (const auto& m : pcLocal->channel("control")->drain()) refresh += proto::unmarshalCtl(m)->Type == "refresh";
    EXPECT_EQ(refresh, c.refresh ? 1 : 0) << c.name;
    if (!c.screen) {
      EXPECT_TRUE(local.frames.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(local.frames.size(), 1u) << c.name;
    auto view = local.frames[0]->read();
    auto got = capture::Image::make(96, 48);
    for (int y = 0; y < 48; ++y) std::memcpy(got.row(y), view.row(y), 4 * 96);
    if (!c.drawn) {
      bool untouched = true;
      for (int y = 0; y < 48; ++y)
        for (int i = 0; i < 96 * 4; ++i) untouched &= got.row(y)[i] == 0;
      EXPECT_TRUE(untouched) << c.name << ": nothing drawn, not even in part";
      continue;
    }
    auto inPlace = capture::Image::make(64, 32);
    for (int y = 0; y < 32; ++y) std::memcpy(inPlace.row(y), got.row(8 + y) + 16 * 4, 64 * 4);
    const double psnr = test::psnr(inPlace, *c.drawn, 0, 0);
    if (c.drawn == &stripes) {
      EXPECT_EQ(psnr, std::numeric_limits<double>::infinity()) << c.name << ": exact";
    } else {
      EXPECT_GE(psnr, 30) << c.name;
    }
    EXPECT_EQ(got.row(7)[16 * 4 + 3], 0) << c.name << ": nothing above the region";
    EXPECT_EQ(got.row(8)[16 * 4 + 3], 255) << c.name << ": opaque where drawn";
  }
}

TEST_F(Frames, TilesBeforeAnyScreenAskForOneRefreshPerSpacing) {
  for (int i = 0; i < 5; ++i) video(solidTile(0, 0, 16, 16, 1, 2, 3));
  EXPECT_EQ(refreshes(), 1);
  frameEnd();
  EXPECT_TRUE(rec.frames.empty()) << "a frame end before any screen calls nothing";
  std::this_thread::sleep_for(settings.RefreshSpacing + 50ms);
  video(solidTile(0, 0, 16, 16, 1, 2, 3));
  video(solidTile(0, 0, 16, 16, 1, 2, 3));
  EXPECT_EQ(refreshes(), 1) << "one more after the spacing";
}

TEST_F(Frames, RacingTilesSendOneRefresh) {
  std::vector<std::jthread> senders;
  auto early = solidTile(0, 0, 16, 16, 1, 2, 3);
  // Tiles before any screen are not decoded, so several threads may hand them in at once;
  // the rate limit must hold even so.
  for (int i = 0; i < 4; ++i) senders.emplace_back([&] {
    for (int k = 0; k < 20; ++k) video(early);
  });
  senders.clear();
  EXPECT_EQ(refreshes(), 1);
}

TEST_F(Frames, ASmallerPictureLeavesTheRestOfItsRectangle) {
  screen(64, 64);
  video(solidTile(0, 0, 64, 64, 200, 0, 0));
  // A 16 × 16 picture said to cover 32 × 32: only its own 16 × 16 is replaced.
  auto small = solidTile(0, 0, 16, 16, 10, 0, 0);
  auto message = proto::EncodeTile(8, 8, 32, 32, std::span(small).subspan(proto::TileHeaderSize));
  video(message);
  frameEnd();
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_NEAR(redAt(*rec.frames[0], 10, 10), 10, 3);
  EXPECT_NEAR(redAt(*rec.frames[0], 30, 30), 200, 3);
  // A larger picture is cut to its rectangle.
  auto large = solidTile(0, 0, 32, 32, 90, 0, 0);
  video(proto::EncodeTile(40, 40, 8, 8, std::span(large).subspan(proto::TileHeaderSize)));
  frameEnd();
  EXPECT_NEAR(redAt(*rec.frames[1], 47, 47), 90, 3);
  EXPECT_NEAR(redAt(*rec.frames[1], 49, 49), 200, 3);
  EXPECT_EQ(refreshes(), 0);
}

TEST_F(Frames, ControlMessagesFromTheHost) {
  ctl({.Type = "cursor"});
  ctl({.Type = "cursor", .X = -20, .Y = 7});
  EXPECT_EQ(rec.cursors, (std::vector<std::pair<int, int>>{{0, 0}, {-20, 7}}));

  const std::vector<proto::DisplayInfo> ds{{0, 1920, 1080, true}, {1, 1280, 1024, false}};
  ctl({.Type = "displays", .Displays = ds, .Disp = 1});
  ASSERT_EQ(rec.displays.size(), 1u);
  EXPECT_EQ(rec.displays[0].first, ds);
  EXPECT_EQ(rec.displays[0].second, 1);

  // Pongs without a usable nonce are ignored.
  ctl({.Type = "pong"});
  ctl({.Type = "pong", .Nonce = -5});
  EXPECT_TRUE(rec.rtts.empty());
  ctl({.Type = "pong", .Nonce = viewer::unixNanos() - 30'000'000});
  ASSERT_EQ(rec.rtts.size(), 1u);
  EXPECT_GE(rec.rtts[0], 30);
}

// The host keeps the picture in flight small by waiting for these answers, so every frame end
// gets one, also a frame that found no screen to show.
TEST_F(Frames, EveryFrameEndIsAcknowledgedWithItsNumber) {
  video(proto::EncodeFrameEnd(7));  // no screen yet
  screen(128, 128);
  video(solidTile(0, 0, 128, 128, 250, 0, 0));
  video(proto::EncodeFrameEnd(8));
  video(proto::EncodeFrameEnd(0xFFFF'FFFFu));
  video({proto::FrameEndKind, 0, 0});  // too short to carry a number
  EXPECT_EQ(control->drain(), (std::vector<std::string>{R"({"t":"ack","f":7})", R"({"t":"ack","f":8})",
                                                        R"({"t":"ack","f":4294967295})"}));
}

// A size on "video" arrives in order with the frames, so it replaces the screen without asking
// for a refresh, and from then on "screen" on "control", which may lag behind, is ignored.
TEST_F(Frames, SizesOnVideoComeInOrderAndOutrankThoseOnControl) {
  screen(256, 128);
  video(proto::EncodeFrameSize(128, 64));
  ASSERT_EQ(rec.screens, (std::vector<std::pair<int, int>>{{256, 128}, {128, 64}}));
  video(solidTile(0, 0, 128, 64, 250, 0, 0));
  frameEnd();
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0]->width(), 128);
  EXPECT_NEAR(redAt(*rec.frames[0], 5, 5), 250, 3);
  screen(256, 128);  // the old size, late
  video(solidTile(0, 0, 128, 64, 0, 0, 250));
  frameEnd();
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1], rec.frames[0]) << "the late size replaced the screen";
  EXPECT_EQ(rec.screens.size(), 2u);
  EXPECT_EQ(refreshes(), 0);
}

TEST_F(Frames, ChoicesSentToTheHost) {
  conn->SetDisplay(0);
  conn->SetDisplay(2);
  conn->SetQuality(-1, 0);
  conn->SetQuality(50, 75);
  conn->SendCAD();
  EXPECT_EQ(control->drain(), (std::vector<std::string>{R"({"t":"setdisp"})", R"({"t":"setdisp","di":2})",
                                                        R"({"t":"quality","q":-1})", R"({"t":"quality","q":50,"sc":75})",
                                                        R"({"t":"sas"})"}));
}

}  // namespace
}  // namespace velmo
