/*
 * Tracks which tiles keep changing and keeps one box, the region, to be sent as video. Next is
 * called once per tick. It updates the per-tile histories and splits the changed boxes into still
 * pictures and video. It also returns the region once for a refresh when the region stops moving.
 * movingBox and forgetInside work on the shared history grid.
 */
#include "coding/motion.hpp"

#include <algorithm>
#include <bit>

namespace velmo::coding {

MotionStep MotionTracker::Next(std::span<const capture::Rect> changed, int width, int height) {
  // A new frame size restarts all tracking. Columns round up, so width 1000 with tile size 128
  // gives 8 columns.
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    cols_ = (width + p_.TileSize - 1) / p_.TileSize;
    rows_ = (height + p_.TileSize - 1) / p_.TileSize;
    history_.assign(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), 0);
    region_.reset();
    still_ = 0;
  }
  // Bit 0 is the current tick; each tick shifts the older bits up, and bits past the 16th are
  // lost.
  for (auto& h : history_) h = static_cast<std::uint16_t>(h << 1);
  bool regionChanged = false;
  MotionStep step;
  for (const auto& r : changed) {
    // A box is assigned to the tile holding its top-left corner, and boxes off the grid are
    // ignored.
    const auto col = r.minX / p_.TileSize, row = r.minY / p_.TileSize;
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) continue;
    history_[static_cast<std::size_t>(row * cols_ + col)] |= 1;
    const bool inside = region_ && r.minX >= region_->minX && r.maxX <= region_->maxX && r.minY >= region_->minY &&
                        r.maxY <= region_->maxY;
    if (inside) {
      regionChanged = true;
    } else {
      step.Still.push_back(r);
    }
  }

  if (region_) {
    still_ = regionChanged ? 0 : still_ + 1;
    // After StillTicks quiet ticks, the region goes out once as a refresh. Its tiles are cleared
    // so they must build up motion again, and no video is sent.
    if (still_ >= p_.StillTicks) {
      step.Refresh = region_;
      forgetInside(*region_);
      region_.reset();
      still_ = 0;
      return step;
    }
  }
  // Starts, or grows to take in tiles that started moving beside it.
  if (auto box = movingBox()) {
    // The union of the old region and the moving box. Any growth restarts the quiet count.
    const capture::Rect grown = region_ ? capture::Rect{std::min(box->minX, region_->minX), std::min(box->minY, region_->minY),
                                                        std::max(box->maxX, region_->maxX), std::max(box->maxY, region_->maxY)}
                                        : *box;
    if (grown != region_) {
      region_ = grown;
      regionChanged = true;
      still_ = 0;
      // What the video now covers is not sent as pictures besides.
      std::erase_if(step.Still, [&](const capture::Rect& r) {
        return r.minX >= grown.minX && r.maxX <= grown.maxX && r.minY >= grown.minY && r.maxY <= grown.maxY;
      });
    }
  }
  // Video is sent only on ticks when the region changed or grew.
  if (region_ && regionChanged) step.Video = region_;
  return step;
}

std::optional<capture::Rect> MotionTracker::movingBox() const {
  // Window=4 gives the mask 0b1111, so only the last four ticks are counted.
  const std::uint16_t window = static_cast<std::uint16_t>((1u << std::clamp(p_.Window, 1, 16)) - 1);
  int moving = 0, minCol = cols_, minRow = rows_, maxCol = -1, maxRow = -1;
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const auto h = history_[static_cast<std::size_t>(row * cols_ + col)];
      // In motion, and moving now: a tile that stopped waits out its window rather than start video.
      if ((h & 1) == 0 || std::popcount(static_cast<unsigned>(h & window)) < p_.MovingTicks) continue;
      ++moving;
      minCol = std::min(minCol, col);
      minRow = std::min(minRow, row);
      maxCol = std::max(maxCol, col);
      maxRow = std::max(maxRow, row);
    }
  }
  if (moving < p_.MinTiles) return std::nullopt;
  const std::int64_t t = p_.TileSize;
  // The box is clipped to the frame, because edge tiles can extend past it.
  return capture::Rect{minCol * t, minRow * t, std::min<std::int64_t>((maxCol + 1) * t, width_),
                       std::min<std::int64_t>((maxRow + 1) * t, height_)};
}

void MotionTracker::forgetInside(const capture::Rect& r) {
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const std::int64_t x = std::int64_t{col} * p_.TileSize, y = std::int64_t{row} * p_.TileSize;
      // A tile is cleared when its top-left corner lies inside r.
      if (x >= r.minX && x < r.maxX && y >= r.minY && y < r.maxY) history_[static_cast<std::size_t>(row * cols_ + col)] = 0;
    }
  }
}

}  // namespace velmo::coding
