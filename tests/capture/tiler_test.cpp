#include "capture/tiler.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>
#include <vector>

namespace velmo::capture {
namespace {

Image noise(int width, int height, unsigned seed) {
  Image image = Image::make(width, height);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; ++i) image.row(y)[i] = static_cast<std::uint8_t>(rng());
  return image;
}

Image copyOf(const Image& src) {
  Image out = Image::make(src.width(), src.height());
  for (int y = 0; y < src.height(); ++y) std::memcpy(out.row(y), src.row(y), static_cast<std::size_t>(src.width()) * 4);
  return out;
}

// Every tile of a w × h frame, row by row.
std::vector<Rect> allTiles(int w, int h, int size) {
  std::vector<Rect> out;
  for (int top = 0; top < h; top += size)
    for (int left = 0; left < w; left += size) out.push_back(Rect{left, top, std::min(left + size, w), std::min(top + size, h)});
  return out;
}

TEST(Tiler, FirstDiffReportsEveryTileRowByRow) {
  struct Case {
    int w, h;
    std::vector<Rect> tiles;
  } cases[] = {
      {130, 1, {{0, 0, 128, 1}, {128, 0, 130, 1}}},  // the second column is 2 pixels wide
      {128, 128, {{0, 0, 128, 128}}},
      {129, 257, {{0, 0, 128, 128}, {128, 0, 129, 128}, {0, 128, 128, 256}, {128, 128, 129, 256}, {0, 256, 128, 257},
                  {128, 256, 129, 257}}},
      {1, 1, {{0, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    Tiler tiler = NewTiler(128);
    EXPECT_EQ(tiler.Diff(noise(c.w, c.h, 1)), c.tiles) << c.w << "x" << c.h;
  }
}

TEST(Tiler, FullHdFrameHas135TilesWithA56PixelBottomRow) {
  Tiler tiler = NewTiler(128);
  std::vector<Rect> tiles = tiler.Diff(noise(1920, 1080, 2));
  ASSERT_EQ(tiles.size(), 135u);
  EXPECT_EQ(tiles, allTiles(1920, 1080, 128));
  EXPECT_EQ(tiles.back(), (Rect{1792, 1024, 1920, 1080}));
}

TEST(Tiler, ReportsOnlyTheTilesWhosePixelsChanged) {
  Tiler tiler = NewTiler(128);
  Image frame = noise(300, 200, 3);  // 3 × 2 tiles, the last column 44 wide, the last row 72 high
  tiler.Diff(frame);
  EXPECT_TRUE(tiler.Diff(copyOf(frame)).empty()) << "same pixels in a new buffer";

  struct Change {
    int x, y, channel;
    std::vector<Rect> tiles;
  } changes[] = {
      {0, 0, 0, {{0, 0, 8, 8}}},
      {299, 199, 3, {{296, 192, 300, 200}}},   // last byte of the narrow, low corner tile
      {128, 127, 1, {{128, 120, 136, 128}}},   // first pixel of a tile's last row
      {127, 128, 2, {{120, 128, 128, 136}}},   // last pixel of a tile's first row
  };
  for (const Change& c : changes) {
    frame.row(c.y)[c.x * 4 + c.channel] ^= 0x01;
    EXPECT_EQ(tiler.Diff(frame), c.tiles) << "pixel " << c.x << "," << c.y;
    EXPECT_TRUE(tiler.Diff(frame).empty()) << "reported once";
  }

  // Several tiles at once, still in row order.
  frame.row(150)[0] ^= 0xFF;
  frame.row(10)[270 * 4] ^= 0xFF;
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{264, 8, 272, 16}, {0, 144, 8, 152}}));
}

// Within a changed tile only the box of its changed pixels goes out, on the 8-pixel block grid
// of the tile, so that a small change costs a small JPEG.
TEST(Tiler, ReportsTheBlockAlignedBoxOfTheChangedPixels) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pixels;  // changed together
    Rect box;
  } cases[] = {
      {"one pixel inside a block", {{20, 40}}, {16, 40, 24, 48}},
      {"two blocks' first and last pixel", {{16, 16}, {31, 31}}, {16, 16, 32, 32}},
      {"pixels in blocks apart widen to both", {{5, 100}, {70, 3}}, {0, 0, 72, 104}},
      {"a horizontal line across blocks", {{130, 60}, {131, 60}, {200, 60}, {250, 60}}, {128, 56, 256, 64}},
      {"a diagonal: left and right found on different rows", {{140, 10}, {150, 20}, {160, 30}}, {136, 8, 168, 32}},
      {"a block ending at the tile's edge", {{255, 127}}, {248, 120, 256, 128}},
      {"clipped to the narrow edge tile", {{259, 130}}, {256, 128, 260, 136}},
      {"the whole tile", {{0, 128}, {127, 199}}, {0, 128, 128, 200}},
  };
  for (const Case& c : cases) {
    Tiler tiler = NewTiler(128);
    Image frame = noise(260, 200, 9);
    tiler.Diff(frame);
    for (auto [x, y] : c.pixels) frame.row(y)[x * 4 + 1] ^= 0x40;
    EXPECT_EQ(tiler.Diff(frame), std::vector<Rect>{c.box}) << c.what;
  }
}

// The box is measured against what was last reported, not against the previous frame: a
// change undone before the next diff reports nothing, and a tile that changed twice is
// compared with the pixels sent.
TEST(Tiler, ComparesWithThePixelsLastReported) {
  Tiler tiler = NewTiler(128);
  Image frame = noise(128, 128, 4);
  tiler.Diff(frame);
  frame.row(5)[5 * 4] ^= 0xFF;
  frame.row(5)[5 * 4] ^= 0xFF;
  EXPECT_TRUE(tiler.Diff(frame).empty());

  frame.row(5)[5 * 4] ^= 0xFF;
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{0, 0, 8, 8}}));
  frame.row(100)[100 * 4] ^= 0xFF;
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{96, 96, 104, 104}})) << "the first change was reported already";

  tiler.Reset();
  frame.row(40)[40 * 4] ^= 0xFF;
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{0, 0, 128, 128}})) << "a forced diff sends whole tiles";
  frame.row(40)[40 * 4] ^= 0xFF;
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{40, 40, 48, 48}})) << "and keeps them as the reference";
}

// Pixels written behind the image's back (as the X server writes a captured frame) are seen
// once the image is marked written; until then the frame counts as the one already hashed.
TEST(Tiler, SamePixelsWithTheSameContentAreNotHashedAgain) {
  Tiler tiler = NewTiler(128);
  Image frame = noise(256, 128, 6);
  std::uint8_t* outside = frame.data();
  tiler.Diff(frame);
  EXPECT_TRUE(tiler.Diff(frame).empty());

  outside[(10 * 256 + 200) * 4] ^= 0xFF;
  EXPECT_TRUE(tiler.Diff(frame).empty()) << "not marked: taken for the frame already hashed";
  frame.markWritten();
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{200, 8, 208, 16}}));

  // A copy over the same pixels is the same picture; another image of equal pixels is hashed.
  const Image copy = frame;
  EXPECT_TRUE(tiler.Diff(copy).empty());
  Image other = copyOf(frame);
  other.row(100)[0] ^= 0xFF;
  EXPECT_EQ(tiler.Diff(other), (std::vector<Rect>{{0, 96, 8, 104}}));
}

// A tile changed whole checks the pieces of its first changed row only. A later change in one
// of its other rows is then reported across the tile's width, never missed, even when the row
// returns to pixels whose pieces were seen before; after that the row is precise again.
TEST(Tiler, RowsSkippedInAWholeTileChangeAreReportedWholeOnce) {
  Tiler tiler = NewTiler(128);
  Image before = noise(128, 128, 11);
  Image frame = copyOf(before);
  tiler.Diff(frame);
  frame = noise(128, 128, 12);
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{0, 0, 128, 128}}));

  std::memcpy(frame.row(100), before.row(100), 128 * 4);
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{0, 96, 128, 104}}));
  frame.row(100)[50 * 4] ^= 0x10;
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{48, 96, 56, 104}}));
}

// Rows handed over one at a time carry the same rectangles, top row first. A caller that stops
// part-way (its channel closed) has the rows below compared and reported by the next diff, even
// for the very same pixels.
TEST(Tiler, HandsOverTileRowsAndLeavesTheRowsBelowAStopForTheNextDiff) {
  Tiler tiler = NewTiler(128);
  Image frame = noise(260, 300, 3);
  std::vector<std::vector<Rect>> rows;
  tiler.Diff(frame, [&](std::span<const Rect> row) {
    rows.emplace_back(row.begin(), row.end());
    return true;
  });
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto all = allTiles(260, 300, 128);
    EXPECT_EQ(rows[r], std::vector<Rect>(all.begin() + static_cast<long>(3 * r), all.begin() + static_cast<long>(3 * r + 3)));
  }

  frame.row(10)[4] ^= 0xFF;
  frame.row(150)[4] ^= 0xFF;
  frame.row(290)[4] ^= 0xFF;
  frame.markWritten();
  rows.clear();
  tiler.Diff(frame, [&](std::span<const Rect> row) {
    rows.emplace_back(row.begin(), row.end());
    return false;
  });
  EXPECT_EQ(rows, (std::vector<std::vector<Rect>>{{{0, 8, 8, 16}}})) << "stopped after the first row";
  EXPECT_EQ(tiler.Diff(frame), (std::vector<Rect>{{0, 144, 8, 152}, {0, 288, 8, 296}})) << "same pixels, rest reported";
  EXPECT_TRUE(tiler.Diff(frame).empty());
}

TEST(Tiler, ResetAndSizeChangesReportEveryTile) {
  Tiler tiler = NewTiler(128);
  Image frame = noise(260, 130, 4);
  tiler.Diff(frame);
  tiler.Reset();
  EXPECT_EQ(tiler.Diff(frame), allTiles(260, 130, 128));
  EXPECT_TRUE(tiler.Diff(frame).empty()) << "Reset forces one full diff only";

  Image taller = noise(260, 131, 4);  // same pixels in the first 130 rows, one row more
  EXPECT_EQ(tiler.Diff(taller), allTiles(260, 131, 128));
  EXPECT_EQ(tiler.Diff(frame), allTiles(260, 130, 128)) << "and back";
}

TEST(Tiler, EmptyFrameYieldsNothingAndLeavesTheTilerAsItWas) {
  Tiler fresh = NewTiler(128);
  EXPECT_TRUE(fresh.Diff(Image()).empty());
  EXPECT_EQ(fresh.Diff(noise(10, 10, 5)).size(), 1u) << "still forced after an empty frame";

  Tiler tiler = NewTiler(128);
  Image frame = noise(200, 200, 6);
  tiler.Diff(frame);
  EXPECT_TRUE(tiler.Diff(Image::make(0, 0)).empty());
  EXPECT_TRUE(tiler.Diff(frame).empty()) << "hashes kept across the empty frame";
}

}  // namespace
}  // namespace velmo::capture
