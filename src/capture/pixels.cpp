#include "capture/pixels.hpp"

#include <bit>
#include <cstring>

namespace velmo::capture {

void bgrxToRgba(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst, std::size_t dstPitch, int width,
                int height) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = src + static_cast<std::size_t>(y) * srcPitch;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * dstPitch;
    for (int x = 0; x < width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, in + 4 * x, 4);
      // Little-endian 0xXXRRGGBB becomes 0xAABBGGRR: swap the bytes, drop X, set A.
      p = (std::byteswap(p) >> 8) | 0xFF000000u;
      std::memcpy(out + 4 * x, &p, 4);
    }
  }
}

}  // namespace velmo::capture
