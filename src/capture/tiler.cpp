#include "capture/tiler.hpp"

#include <algorithm>
#include <limits>

#include "capture/crc32c.hpp"

namespace velmo::capture {

namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

// `box` widened to the block grid that starts at the tile's corner, clipped to the tile.
Rect onBlockGrid(const Rect& box, const Rect& tile) {
  constexpr int b = Tiler::kBlock;
  auto down = [](std::int64_t v, std::int64_t origin) { return origin + (v - origin) / b * b; };
  auto up = [](std::int64_t v, std::int64_t origin) { return origin + (v - origin + b - 1) / b * b; };
  return {down(box.minX, tile.minX), down(box.minY, tile.minY), std::min(up(box.maxX, tile.minX), tile.maxX),
          std::min(up(box.maxY, tile.minY), tile.maxY)};
}

}  // namespace

Tiler::Tiler(int size) : size_(size > 0 ? size : 1), perTile_((size_ + kBlock - 1) / kBlock) {}

std::vector<Rect> Tiler::Diff(const Image& frame) {
  std::vector<Rect> changed;
  if (frame.empty()) return changed;

  const bool all = force_ || frame.width() != w_ || frame.height() != h_;
  if (all) {
    w_ = frame.width();
    h_ = frame.height();
    cols_ = (w_ + size_ - 1) / size_;
    rows_ = (h_ + size_ - 1) / size_;
    hashes_.assign(static_cast<std::size_t>(h_) * static_cast<std::size_t>(cols_ * perTile_), 0);
    force_ = false;
  }

  // Pixel rows are walked top to bottom, so memory is read in order; each row of each tile is
  // checked in pieces of one block's width, and a changed piece widens its tile's box.
  fresh_.resize(static_cast<std::size_t>(perTile_));
  for (int r = 0; r < rows_; ++r) {
    boxes_.assign(static_cast<std::size_t>(cols_), Rect{kNone, kNone, 0, 0});
    const int top = r * size_;
    const int bottom = std::min(top + size_, h_);
    for (int y = top; y < bottom; ++y) {
      const std::uint8_t* line = frame.row(y);
      std::uint32_t* stored = &hashes_[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols_ * perTile_)];
      for (int c = 0; c < cols_; ++c, stored += perTile_) {
        const int left = c * size_;
        const int width = std::min(size_, w_ - left);
        crc32cPieces(line + static_cast<std::size_t>(left) * Image::kBytesPerPixel,
                     static_cast<std::size_t>(width) * Image::kBytesPerPixel,
                     static_cast<std::size_t>(kBlock) * Image::kBytesPerPixel, fresh_.data());
        Rect& box = boxes_[static_cast<std::size_t>(c)];
        for (int k = 0; k * kBlock < width; ++k) {
          if (!all && fresh_[static_cast<std::size_t>(k)] == stored[k]) continue;
          stored[k] = fresh_[static_cast<std::size_t>(k)];
          box.minX = std::min<std::int64_t>(box.minX, left + k * kBlock);
          box.maxX = std::max<std::int64_t>(box.maxX, std::min(left + (k + 1) * kBlock, left + width));
          box.minY = std::min<std::int64_t>(box.minY, y);
          box.maxY = y + 1;
        }
      }
    }
    for (int c = 0; c < cols_; ++c) {
      const Rect& box = boxes_[static_cast<std::size_t>(c)];
      if (box.minX == kNone) continue;
      const int left = c * size_;
      changed.push_back(onBlockGrid(box, Rect{left, top, std::min(left + size_, w_), bottom}));
    }
  }
  return changed;
}

}  // namespace velmo::capture
