#include "capture/tiler.hpp"

#include <algorithm>

#include "capture/crc32c.hpp"

namespace velmo::capture {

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
      changed.push_back(Rect{left, top, std::min(left + size_, w_), bottom});
    }
  }
  return changed;
}

}  // namespace velmo::capture
