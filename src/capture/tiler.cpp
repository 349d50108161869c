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
  Diff(frame, [&](std::span<const Rect> row) {
    changed.insert(changed.end(), row.begin(), row.end());
    return true;
  });
  return changed;
}

void Tiler::Diff(const Image& frame, const std::function<bool(std::span<const Rect>)>& onTileRow) {
  if (frame.empty()) return;

  const bool all = force_ || frame.width() != w_ || frame.height() != h_;
  // The very pixels seen last time, not written since: nothing to hash, nothing changed.
  if (!all && frame.data() == seenPixels_ && frame.content() == seenContent_) return;
  seenPixels_ = frame.data();
  seenContent_ = frame.content();
  if (all) {
    w_ = frame.width();
    h_ = frame.height();
    cols_ = (w_ + size_ - 1) / size_;
    rows_ = (h_ + size_ - 1) / size_;
    const auto rowsOfTiles = static_cast<std::size_t>(h_) * static_cast<std::size_t>(cols_);
    rowHashes_.assign(rowsOfTiles, 0);
    pieceHashes_.assign(rowsOfTiles * static_cast<std::size_t>(perTile_), 0);
    piecesStale_.assign(rowsOfTiles, 1);
    force_ = false;
  }

  // Pixel rows are walked top to bottom, so memory is read in order. A tile's row whose
  // checksum changed widens the tile's box downwards; its pieces are checked only while the
  // box does not yet span the tile, which in full motion is the first changed row of a tile.
  fresh_.resize(static_cast<std::size_t>(perTile_));
  for (int r = 0; r < rows_; ++r) {
    boxes_.assign(static_cast<std::size_t>(cols_), Rect{kNone, kNone, 0, 0});
    const int top = r * size_;
    const int bottom = std::min(top + size_, h_);
    for (int y = top; y < bottom; ++y) {
      const std::uint8_t* line = frame.row(y);
      for (int c = 0; c < cols_; ++c) {
        const int left = c * size_;
        const int width = std::min(size_, w_ - left);
        const std::uint8_t* pixels = line + static_cast<std::size_t>(left) * Image::kBytesPerPixel;
        const std::size_t bytes = static_cast<std::size_t>(width) * Image::kBytesPerPixel;
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(c);
        const std::uint32_t hash = crc32c(0, pixels, bytes);
        if (!all && hash == rowHashes_[at]) continue;
        rowHashes_[at] = hash;

        Rect& box = boxes_[static_cast<std::size_t>(c)];
        box.minY = std::min<std::int64_t>(box.minY, y);
        box.maxY = y + 1;
        if (!all && box.minX == left && box.maxX == left + width) {
          // Whatever the pieces say, the box spans the tile: they are left to a later change.
          piecesStale_[at] = 1;
          continue;
        }
        std::uint32_t* stored = &pieceHashes_[at * static_cast<std::size_t>(perTile_)];
        crc32cPieces(pixels, bytes, static_cast<std::size_t>(kBlock) * Image::kBytesPerPixel, fresh_.data());
        // Pieces out of date cannot tell what changed: the whole row counts as changed.
        const bool everyPiece = all || piecesStale_[at] != 0;
        piecesStale_[at] = 0;
        for (int k = 0; k * kBlock < width; ++k) {
          const std::uint32_t piece = fresh_[static_cast<std::size_t>(k)];
          if (!everyPiece && piece == stored[k]) continue;
          stored[k] = piece;
          box.minX = std::min<std::int64_t>(box.minX, left + k * kBlock);
          box.maxX = std::max<std::int64_t>(box.maxX, std::min(left + (k + 1) * kBlock, left + width));
        }
      }
    }
    rowChanged_.clear();
    for (int c = 0; c < cols_; ++c) {
      const Rect& box = boxes_[static_cast<std::size_t>(c)];
      if (box.minY == kNone) continue;
      const int left = c * size_;
      rowChanged_.push_back(onBlockGrid(box, Rect{left, top, std::min(left + size_, w_), bottom}));
    }
    if (!rowChanged_.empty() && !onTileRow(rowChanged_)) {
      // The rows below keep the checksums last reported: the next frame is compared with them.
      seenPixels_ = nullptr;
      return;
    }
  }
}

}  // namespace velmo::capture
