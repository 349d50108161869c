#pragma once
// The stamped marker of the streaming comparison: a 300 × 16 strip at a fixed place whose
// 16-pixel cells carry a 16-bit counter in black and white, large enough to survive JPEG.
// compare.py reads the same cells; keep the two in step.

#include <cstdint>

namespace velmo::bench::marker {

constexpr int kScreenWidth = 1920;  // the scenes' screen, as compare.py starts it
constexpr int kX = 200, kY = 200;   // top left of the strip
constexpr int kWidth = 300, kHeight = 16;
constexpr int kCell = 16;
constexpr int kInset = 6;           // left margin of the first cell
constexpr int kCells = 18;          // a dark and a light guard cell, then 16 bits, highest first

// Centre of cell `i`, in screen pixels.
constexpr int cellX(int i) { return kX + kInset + i * kCell + kCell / 2; }
constexpr int cellY() { return kY + kHeight / 2; }

// Whether cell `i` is dark when showing `counter`.
constexpr bool dark(std::uint16_t counter, int i) {
  if (i == 0) return true;
  if (i == 1) return false;
  return ((counter >> (kCells - 1 - i)) & 1) != 0;
}

// The counter shown by a picture whose cell centres have these luminances (0..255), or -1
// when the guard cells do not match.
template <typename Luma>
int read(Luma luma) {
  if (luma(0) > 80 || luma(1) < 175) return -1;
  int counter = 0;
  for (int i = 2; i < kCells; ++i) counter = counter << 1 | (luma(i) < 128 ? 1 : 0);
  return counter;
}

}  // namespace velmo::bench::marker
