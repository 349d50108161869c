// The capture loop over a real session: changed tiles only, frame ends, the screen size,
// scaling and full frames on request.

#include "capture/image.hpp"
#include "host/host_fixture.hpp"
#include "proto/tile_codec.hpp"

namespace velmo::test {
namespace {

capture::Image filled(int w, int h, std::uint8_t value) {
  auto img = capture::Image::make(w, h);
  for (int y = 0; y < h; ++y) std::fill_n(img.row(y), static_cast<std::size_t>(w) * 4, value);
  return img;
}

class CaptureTest : public HostTest {
 protected:
  CaptureTest() {
    engine.FrameInterval = 20ms;
    engine.Displays = {{.Index = 0, .Bounds = {0, 0, 300, 200}}};
    engine.Capture = [this]() -> util::Result<capture::Image> {
      std::lock_guard lock(mu);
      return screen;
    };
  }
  // The capture loop reads mu and screen until the engine stops, and the base class would
  // stop it only after these members are gone.
  ~CaptureTest() override { stopEngine(); }

  void show(capture::Image img) {
    std::lock_guard lock(mu);
    screen = std::move(img);
  }

  struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
  };

  // The tiles of the next frame, up to its frame end, and that frame's number.
  std::pair<std::vector<Rect>, std::uint32_t> nextFrame(ScriptedViewer& v) {
    std::vector<Rect> tiles;
    for (;;) {
      auto m = v.nextVideo();
      if (!m) {
        ADD_FAILURE() << "no frame end";
        return {tiles, 0};
      }
      if (m->size() == proto::FrameEndSize && (*m)[0] == proto::FrameEndKind) {
        std::uint32_t n = (std::uint32_t((*m)[1]) << 24) | ((*m)[2] << 16) | ((*m)[3] << 8) | (*m)[4];
        return {tiles, n};
      }
      auto t = proto::DecodeTile(*m);
      EXPECT_TRUE(t) << "not a tile";
      if (!t) continue;
      EXPECT_GE(t->Payload.size(), 2u);
      if (t->Payload.size() >= 2) {
        EXPECT_TRUE(t->Payload[0] == 0xFF && t->Payload[1] == 0xD8) << "not a JPEG";
      }
      tiles.push_back({t->X, t->Y, t->W, t->H});
    }
  }

  std::mutex mu;
  capture::Image screen = filled(300, 200, 0x40);
};

TEST_F(CaptureTest, SendsChangedTilesAndFullFramesOnRequest) {
  startEngine();
  std::shared_ptr<host::Session> session;
  auto v = establishedViewer({}, session);
  ASSERT_TRUE(session);

  auto size = v->expectCtl("screen");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->W, 300);
  EXPECT_EQ(size->H, 200);
  // Every tile, the three of each tile row joined into one strip.
  auto [tiles, n] = nextFrame(*v);
  EXPECT_EQ(tiles, (std::vector<Rect>{{0, 0, 300, 128}, {0, 128, 300, 72}}));
  EXPECT_EQ(n, 1u);

  // An unchanged screen sends nothing on "video".
  EXPECT_FALSE(v->nextVideo(300ms)) << "an unchanged frame was sent";

  // One pixel changes: the 8 × 8 block around it.
  auto changed = filled(300, 200, 0x40);
  changed.row(130)[130 * 4] = 0xFF;
  show(changed);
  std::tie(tiles, n) = nextFrame(*v);
  EXPECT_EQ(tiles, (std::vector<Rect>{{128, 128, 8, 8}}));
  EXPECT_EQ(n, 2u);

  // Half the scale: a new size and every tile of it.
  v->send("control", R"({"t":"quality","q":50,"sc":50})");
  size = v->expectCtl("screen");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->W, 150);
  EXPECT_EQ(size->H, 100);
  std::tie(tiles, n) = nextFrame(*v);
  EXPECT_EQ(tiles, (std::vector<Rect>{{0, 0, 150, 100}}));
  EXPECT_EQ(n, 3u);

  // A refresh: the whole frame again.
  v->send("control", R"({"t":"refresh"})");
  std::tie(tiles, n) = nextFrame(*v);
  EXPECT_EQ(tiles, (std::vector<Rect>{{0, 0, 150, 100}}));
  EXPECT_EQ(n, 4u);
}

}  // namespace
}  // namespace velmo::test
