#pragma once
// Finds the square tiles of a frame whose pixels changed since they were last reported, by a
// CRC-32C of each tile's rows. A tile whose pixels change while its checksum stays the same
// is missed; the odds are 1 in 2^32 per change.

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

  // The rectangles of the tiles that changed, row by row from the top, left to right; every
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
};

inline Tiler NewTiler(int size) { return Tiler(size); }

}  // namespace velmo::capture
