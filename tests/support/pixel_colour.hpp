#pragma once
// A pixel's red, green and blue, whatever the byte order of its image.

#include <array>
#include <cstdint>

#include "capture/image.hpp"

namespace velmo::test {

using Rgb = std::array<std::uint8_t, 3>;

inline Rgb rgbAt(const capture::Image& image, int x, int y) {
  const std::uint8_t* p = image.pixel(x, y);
  if (image.order() == capture::PixelOrder::BGRX) return {p[2], p[1], p[0]};
  return {p[0], p[1], p[2]};
}

}  // namespace velmo::test
