#include "capture/pixels.hpp"

#include <cstring>

namespace velmo::capture {
namespace {

[[gnu::always_inline]] inline void convert(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst,
                                           std::size_t dstPitch, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = src + static_cast<std::size_t>(y) * srcPitch;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * dstPitch;
    for (int x = 0; x < width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, in + 4 * x, 4);
      // Little-endian 0xXXRRGGBB becomes 0xAABBGGRR. Shifts and masks rather than a byte swap:
      // the compiler turns them into vector code.
      p = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
      std::memcpy(out + 4 * x, &p, 4);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop with 32-byte vectors, about twice as fast where the processor has them.
[[gnu::target("avx2")]] void convertAvx2(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst,
                                         std::size_t dstPitch, int width, int height) {
  convert(src, srcPitch, dst, dstPitch, width, height);
}
#endif

}  // namespace

void bgrxToRgba(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst, std::size_t dstPitch, int width,
                int height) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return convertAvx2(src, srcPitch, dst, dstPitch, width, height);
#endif
  convert(src, srcPitch, dst, dstPitch, width, height);
}

}  // namespace velmo::capture
