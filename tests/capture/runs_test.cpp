/*
 * Tests joinNeighbours, which merges touching boxes within one tile row into runs of up to a given
 * number of tiles, and splitAtTiles, which cuts a box wherever a tile column starts.
 */
#include "capture/runs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmo::capture {
namespace {

TEST(JoinNeighbours, JoinsTouchingBoxesOfOneTileRowUpToTheLimit) {
  struct Case {
    const char* what;
    std::vector<Rect> boxes;
    std::vector<Rect> joined;
  } cases[] = {
      {"nothing", {}, {}},
      {"a line across three tiles, as one strip",
       {{192, 192, 256, 208}, {256, 192, 384, 208}, {384, 192, 496, 208}},
       {{192, 192, 496, 208}}},
      {"a gap between the boxes keeps them apart",
       {{0, 0, 120, 8}, {128, 0, 200, 8}},
       {{0, 0, 120, 8}, {128, 0, 200, 8}}},
      {"a box not starting on its tile's edge keeps them apart",
       {{0, 0, 128, 8}, {136, 0, 256, 8}},
       {{0, 0, 128, 8}, {136, 0, 256, 8}}},
      {"tiles of different rows are never joined",
       {{0, 0, 128, 128}, {128, 128, 256, 256}},
       {{0, 0, 128, 128}, {128, 128, 256, 256}}},
      {"a union within the slack: 8 rows apart over 128 columns",
       {{64, 0, 128, 8}, {128, 8, 192, 16}},
       {{64, 0, 192, 16}}},
      {"a union beyond the slack: one box at the top, one at the bottom",
       {{64, 0, 128, 8}, {128, 120, 192, 128}},
       {{64, 0, 128, 8}, {128, 120, 192, 128}}},
      {"a full row of eight tiles, in runs of four",
       {{0, 0, 128, 128}, {128, 0, 256, 128}, {256, 0, 384, 128}, {384, 0, 512, 128},
        {512, 0, 640, 128}, {640, 0, 768, 128}, {768, 0, 896, 128}, {896, 0, 1000, 128}},
       {{0, 0, 512, 128}, {512, 0, 1000, 128}}},
  };
  // With tile size 128 and a limit of 4, the eight-tile row breaks at x = 512, and {64,0,128,8}
  // joins {128,8,192,16} into {64,0,192,16}.
  for (const Case& c : cases) EXPECT_EQ(joinNeighbours(c.boxes, 128, 4), c.joined) << c.what;
}

TEST(SplitAtTiles, CutsWhereTileColumnsStart) {
  // A box from 100 to 300 is cut at 128 and 256 into pieces 28, 128 and 44 wide; a box that
  // already fills one tile stays whole.
  EXPECT_EQ(splitAtTiles({100, 5, 300, 20}, 128),
            (std::vector<Rect>{{100, 5, 128, 20}, {128, 5, 256, 20}, {256, 5, 300, 20}}));
  EXPECT_EQ(splitAtTiles({128, 0, 256, 128}, 128), (std::vector<Rect>{{128, 0, 256, 128}}));
}

}  // namespace
}  // namespace velmo::capture
