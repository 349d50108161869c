#pragma once
// A rectangle of the screen as the messages carry it (16-bit numbers) and back.

#include <cstdint>

#include "capture/image.hpp"
#include "proto/coded_rect.hpp"

namespace velmo::coding {

// Each number as its low 16 bits, as for tiles: screens are at most 8192 pixels a side.
inline proto::Region regionOf(const capture::Rect& r) {
  return {static_cast<std::uint16_t>(r.minX), static_cast<std::uint16_t>(r.minY), static_cast<std::uint16_t>(r.width()),
          static_cast<std::uint16_t>(r.height())};
}

inline capture::Rect rectOf(const proto::Region& r) { return {r.X, r.Y, r.X + r.W, r.Y + r.H}; }

}  // namespace velmo::coding
