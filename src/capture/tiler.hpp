#pragma once
// Finds the square tiles of a frame whose pixels changed since they were last reported, and
// within each the box of the pixels that changed. Every row of a tile is kept as a CRC-32C
// checksum, and as checksums of its pieces one block wide, which tell which columns changed.
// A change that leaves a checksum as it was is missed; the odds are 1 in 2^32 per change.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "capture/image.hpp"

namespace velmo::capture {

class Tiler {
 public:
  // Tiles of `size` × `size` pixels; the first Diff reports every tile.
  explicit Tiler(int size);

  // The next Diff reports every tile.
  void Reset() { force_ = true; }

  // JPEG transforms blocks of 8 × 8 pixels. A changed box widened to this grid (counted from
  // the tile's corner) holds whole blocks: a pixel changed inside a block changes all of its
  // coefficients anyway, and no block is coded half-filled with padding.
  static constexpr int kBlock = 8;

  // One rectangle per changed tile, row by row from the top, left to right: the box of the
  // tile's changed pixels widened to the block grid and clipped to the tile; the whole of every
  // tile after construction, Reset or a change of frame size; none for an empty frame (which
  // leaves the tiler as it was). Tiles on the right and bottom edges may be smaller. A frame
  // over the same pixels as the last one, with the same content number, is not hashed again.
  std::vector<Rect> Diff(const Image& frame);

  // The same rectangles handed over one tile row at a time, each row as soon as it is hashed
  // (rows without a change are skipped). Its pixels are then still in the processor's cache,
  // so a caller that encodes them at once reads them from there rather than from memory: on a
  // full-screen change that is most of what a row costs beyond the coding itself. When
  // `onTileRow` returns false the rows below are left for the next Diff to compare and report.
  void Diff(const Image& frame, const std::function<bool(std::span<const Rect>)>& onTileRow);

 private:
  int size_;
  int perTile_;  // pieces per row of a tile
  int w_ = 0, h_ = 0;
  int cols_ = 0, rows_ = 0;
  // As last reported, per pixel row and tile: the row's checksum, its pieces' checksums, and
  // whether those pieces are out of date (skipped while the tile's box spanned the tile anyway).
  std::vector<std::uint32_t> rowHashes_;
  std::vector<std::uint32_t> pieceHashes_;
  std::vector<std::uint8_t> piecesStale_;
  bool force_ = true;
  // The pixels and content number of the frame last diffed.
  const std::uint8_t* seenPixels_ = nullptr;
  std::uint64_t seenContent_ = 0;
  // Scratch kept to avoid reallocating: one tile row's fresh checksums, boxes and rectangles.
  std::vector<std::uint32_t> fresh_;
  std::vector<Rect> boxes_;
  std::vector<Rect> rowChanged_;
};

inline Tiler NewTiler(int size) { return Tiler(size); }

}  // namespace velmo::capture
