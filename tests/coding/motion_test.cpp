#include <gtest/gtest.h>

#include "coding/motion.hpp"

namespace velmo::coding {
namespace {

using capture::Rect;

constexpr int kW = 1000, kH = 600;  // 8 × 5 tiles of 128, the last column and row cut short

// One changed rectangle per tile of the block of tile columns [c0, c1) and rows [r0, r1),
// as the tiler reports them (a box inside each tile).
std::vector<Rect> tiles(int c0, int r0, int c1, int r1) {
  std::vector<Rect> out;
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) out.push_back({c * 128 + 8, r * 128, std::min(c * 128 + 64, kW), std::min(r * 128 + 16, kH)});
  }
  return out;
}

TEST(Motion, ScreenInMotionBecomesVideoAndEndsWithARefresh) {
  MotionTracker m;
  const auto all = tiles(0, 0, 8, 5);
  for (int tick = 1; tick < 6; ++tick) {
    auto s = m.Next(all, kW, kH);
    EXPECT_FALSE(s.Video) << "tick " << tick << ": not yet most of the ticks";
    EXPECT_EQ(s.Still.size(), all.size()) << tick;
  }
  auto start = m.Next(all, kW, kH);
  ASSERT_TRUE(start.Video);
  EXPECT_EQ(*start.Video, (Rect{0, 0, kW, kH}));
  EXPECT_TRUE(start.Still.empty()) << "the video covers every change";

  auto more = m.Next(tiles(2, 1, 3, 2), kW, kH);  // one change inside: the whole region goes
  EXPECT_EQ(more.Video, start.Video);
  EXPECT_TRUE(more.Still.empty());

  for (int tick = 1; tick < 4; ++tick) {
    auto s = m.Next({}, kW, kH);
    EXPECT_FALSE(s.Video) << "nothing changed, nothing to send";
    EXPECT_FALSE(s.Refresh) << "still for " << tick << " ticks only";
  }
  auto end = m.Next({}, kW, kH);
  EXPECT_FALSE(end.Video);
  EXPECT_EQ(end.Refresh, start.Video) << "the region goes once more, sharp";
  EXPECT_FALSE(m.region());

  // The history of the region is forgotten: the next change is a still picture again.
  auto after = m.Next(all, kW, kH);
  EXPECT_FALSE(after.Video);
  EXPECT_EQ(after.Still.size(), all.size());
}

TEST(Motion, SmallOrOccasionalChangesStayStillPictures) {
  struct Case {
    const char* name;
    std::vector<Rect> changed;
    int every;  // ticks between changes
  };
  const Case cases[] = {
      {"a text line over three tiles, every tick", tiles(1, 2, 4, 3), 1},
      {"a large area changing every other tick", tiles(0, 0, 6, 4), 2},
      {"a clock, every tick", tiles(7, 0, 8, 1), 1},
  };
  for (const auto& c : cases) {
    MotionTracker m;
    for (int tick = 0; tick < 40; ++tick) {
      const bool changes = tick % c.every == 0;
      auto s = m.Next(changes ? c.changed : std::vector<Rect>{}, kW, kH);
      ASSERT_FALSE(s.Video) << c.name << ", tick " << tick;
      EXPECT_EQ(s.Still.size(), changes ? c.changed.size() : 0u) << c.name;
    }
  }
}

TEST(Motion, RegionGrowsWithMotionBesideItAndKeepsGoingThroughShortPauses) {
  MotionTracker m;
  std::optional<Rect> video;
  for (int tick = 0; tick < 6; ++tick) video = m.Next(tiles(1, 1, 3, 3), kW, kH).Video;
  ASSERT_TRUE(video);
  EXPECT_EQ(*video, (Rect{128, 128, 384, 384}));

  // A column beside it starts moving too; a still picture until it counts as motion, then taken in.
  auto wider = tiles(1, 1, 4, 3);
  for (int tick = 0; tick < 5; ++tick) {
    auto s = m.Next(wider, kW, kH);
    EXPECT_EQ(s.Video, (Rect{128, 128, 384, 384})) << tick;
    EXPECT_EQ(s.Still.size(), 2u) << tick << ": the new column's two tiles";
  }
  auto grown = m.Next(wider, kW, kH);
  EXPECT_EQ(grown.Video, (Rect{128, 128, 512, 384}));
  EXPECT_TRUE(grown.Still.empty());

  // Pauses shorter than the still ticks do not end it.
  for (int tick = 0; tick < 12; ++tick) {
    auto s = m.Next(tick % 3 == 0 ? tiles(2, 2, 3, 3) : std::vector<Rect>{}, kW, kH);
    EXPECT_FALSE(s.Refresh) << tick;
  }
  EXPECT_EQ(m.region(), (Rect{128, 128, 512, 384}));

  // Changes outside stay still pictures beside the video.
  auto beside = m.Next(tiles(6, 4, 7, 5), kW, kH);
  EXPECT_FALSE(beside.Video);
  EXPECT_EQ(beside.Still.size(), 1u);

  // A new frame size forgets the region.
  auto resized = m.Next(tiles(0, 0, 1, 1), 640, 480);
  EXPECT_FALSE(resized.Video);
  EXPECT_FALSE(resized.Refresh);
  EXPECT_FALSE(m.region());
}

}  // namespace
}  // namespace velmo::coding
