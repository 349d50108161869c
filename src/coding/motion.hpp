#pragma once
// Which part of the screen is in motion, tick by tick. Tiles that changed on most of the last
// ticks make a region on the tile grid that the video coding takes over; the region only grows
// while it moves (each new size starts the video stream again with a key frame), and once nothing
// in it has changed for a few ticks it ends, and the caller sends it once more as still pictures
// (losslessly or at high quality), so the picture left on the viewer's screen is sharp.
//
// One sequence of calls from the capture loop: not for several threads.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/image.hpp"

namespace velmo::coding {

struct MotionParams {
  int TileSize = 128;
  int Window = 10;      // ticks looked back on, at most 16
  int MovingTicks = 6;  // a tile is in motion when it changed on this many of them
  int MinTiles = 4;     // fewer tiles in motion are cheaper as pictures than as video
  int StillTicks = 4;   // ticks without a change in the region that end it
};

struct MotionStep {
  // The region to send as video this tick: set while the region is in motion and something in it
  // changed (always on the tick it starts).
  std::optional<capture::Rect> Video;
  // The changed rectangles outside the video region, for the still codings.
  std::vector<capture::Rect> Still;
  // The region whose video has just ended, to send again whole as still pictures.
  std::optional<capture::Rect> Refresh;
};

class MotionTracker {
 public:
  explicit MotionTracker(MotionParams params = {}) : p_(params) {}

  // `changed`: this tick's changed rectangles, each inside one tile (as Tiler::Diff gives them)
  // of a `width` × `height` frame. A new frame size forgets everything, like a first tick.
  MotionStep Next(std::span<const capture::Rect> changed, int width, int height);

  const std::optional<capture::Rect>& region() const { return region_; }

 private:
  std::optional<capture::Rect> movingBox() const;
  void forgetInside(const capture::Rect& r);

  MotionParams p_;
  int width_ = 0, height_ = 0, cols_ = 0, rows_ = 0;
  std::vector<std::uint16_t> history_;  // per tile, bit 0 this tick, bit k k ticks ago
  std::optional<capture::Rect> region_;
  int still_ = 0;
};

}  // namespace velmo::coding
