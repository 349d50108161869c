#include "capture/tiler.hpp"

#include <algorithm>
#include <cstring>

#include "capture/crc32c.hpp"

namespace velmo::capture {

namespace {

std::uint32_t pixelAt(const std::uint8_t* row, std::int64_t x) {
  std::uint32_t p;
  std::memcpy(&p, row + x * Image::kBytesPerPixel, sizeof p);
  return p;
}

// The smallest box inside `tile` holding every pixel where `now` and `before` differ; empty
// when none does.
Rect changedBox(const Image& now, const Image& before, const Rect& tile) {
  const std::size_t offset = static_cast<std::size_t>(tile.minX) * Image::kBytesPerPixel;
  const std::size_t bytes = static_cast<std::size_t>(tile.width()) * Image::kBytesPerPixel;
  auto rowDiffers = [&](std::int64_t y) {
    const int row = static_cast<int>(y);
    return std::memcmp(now.row(row) + offset, before.row(row) + offset, bytes) != 0;
  };
  std::int64_t top = tile.minY;
  while (top < tile.maxY && !rowDiffers(top)) ++top;
  if (top == tile.maxY) return {};
  std::int64_t bottom = tile.maxY;
  while (!rowDiffers(bottom - 1)) --bottom;

  // Columns: each row can only widen the box, and a row spanning the tile ends the search.
  std::int64_t left = tile.maxX, right = tile.minX;
  for (std::int64_t y = top; y < bottom && (left > tile.minX || right < tile.maxX); ++y) {
    const std::uint8_t* a = now.row(static_cast<int>(y));
    const std::uint8_t* b = before.row(static_cast<int>(y));
    for (std::int64_t x = tile.minX; x < left; ++x) {
      if (pixelAt(a, x) != pixelAt(b, x)) {
        left = x;
        break;
      }
    }
    for (std::int64_t x = tile.maxX; x > std::max(right, left); --x) {
      if (pixelAt(a, x - 1) != pixelAt(b, x - 1)) {
        right = x;
        break;
      }
    }
  }
  return {left, top, std::max(right, left + 1), bottom};
}

// `box` widened to the block grid that starts at the tile's corner, clipped to the tile.
Rect onBlockGrid(const Rect& box, const Rect& tile) {
  constexpr int b = Tiler::kBlock;
  auto down = [](std::int64_t v, std::int64_t origin) { return origin + (v - origin) / b * b; };
  auto up = [](std::int64_t v, std::int64_t origin) { return origin + (v - origin + b - 1) / b * b; };
  return {down(box.minX, tile.minX), down(box.minY, tile.minY), std::min(up(box.maxX, tile.minX), tile.maxX),
          std::min(up(box.maxY, tile.minY), tile.maxY)};
}

void copyTile(const Image& from, Image& to, const Rect& tile) {
  const std::size_t offset = static_cast<std::size_t>(tile.minX) * Image::kBytesPerPixel;
  const std::size_t bytes = static_cast<std::size_t>(tile.width()) * Image::kBytesPerPixel;
  for (auto y = static_cast<int>(tile.minY); y < tile.maxY; ++y) std::memcpy(to.row(y) + offset, from.row(y) + offset, bytes);
}

}  // namespace

Tiler::Tiler(int size) : size_(size > 0 ? size : 1) {}

std::vector<Rect> Tiler::Diff(const Image& frame) {
  std::vector<Rect> changed;
  if (frame.empty()) return changed;

  const bool all = force_ || frame.width() != w_ || frame.height() != h_;
  if (all) {
    w_ = frame.width();
    h_ = frame.height();
    cols_ = (w_ + size_ - 1) / size_;
    rows_ = (h_ + size_ - 1) / size_;
    hashes_.assign(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), 0);
    reuseOrMake(reported_, w_, h_);
    force_ = false;
  }

  // Pixel rows are walked top to bottom, each feeding the running checksum of every tile it
  // crosses, so memory is read in order. Starting each tile at crc 0 and chaining row by row
  // gives the checksum of the tile's rows concatenated.
  fresh_.assign(static_cast<std::size_t>(cols_), 0);
  const std::size_t tileBytes = static_cast<std::size_t>(size_) * Image::kBytesPerPixel;
  const std::size_t lastBytes = static_cast<std::size_t>(w_ - (cols_ - 1) * size_) * Image::kBytesPerPixel;
  for (int r = 0; r < rows_; ++r) {
    std::fill(fresh_.begin(), fresh_.end(), 0);
    const int top = r * size_;
    const int bottom = std::min(top + size_, h_);
    for (int y = top; y < bottom; ++y) {
      const std::uint8_t* line = frame.row(y);
      for (int c = 0; c < cols_; ++c) {
        std::size_t bytes = c + 1 < cols_ ? tileBytes : lastBytes;
        fresh_[static_cast<std::size_t>(c)] = crc32c(fresh_[static_cast<std::size_t>(c)], line + c * tileBytes, bytes);
      }
    }
    for (int c = 0; c < cols_; ++c) {
      std::uint32_t& stored = hashes_[static_cast<std::size_t>(r * cols_ + c)];
      const std::uint32_t hash = fresh_[static_cast<std::size_t>(c)];
      if (!all && hash == stored) continue;
      stored = hash;
      const int left = c * size_;
      const Rect tile{left, top, std::min(left + size_, w_), bottom};
      Rect box = all ? Rect{} : changedBox(frame, reported_, tile);
      changed.push_back(box.empty() ? tile : onBlockGrid(box, tile));
      copyTile(frame, reported_, tile);
    }
  }
  return changed;
}

}  // namespace velmo::capture
