#pragma once
// Finds the square tiles of a frame whose pixels changed since they were last reported, by a
// CRC-32C of each tile's rows, and within each the box of the pixels that changed, against a
// copy of what was last reported. A tile whose pixels change while its checksum stays the
// same is missed; the odds are 1 in 2^32 per change.

#include <cstdint>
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
  // leaves the tiler as it was). Tiles on the right and bottom edges may be smaller.
  std::vector<Rect> Diff(const Image& frame);

 private:
  int size_;
  int w_ = 0, h_ = 0;
  int cols_ = 0, rows_ = 0;
  std::vector<std::uint32_t> hashes_;  // cols × rows, row by row
  bool force_ = true;
  std::vector<std::uint32_t> fresh_;   // this frame's hashes, kept to avoid reallocating
  Image reported_;                     // the pixels of every tile as last reported
};

inline Tiler NewTiler(int size) { return Tiler(size); }

}  // namespace velmo::capture
