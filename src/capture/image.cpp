/*
 * Implements Image's allocation and content numbering, plus two helpers for filling images. A
 * writer calls reuseOrMake to get an unshared buffer of the right size, then copyInto to fill it.
 * The data() call inside copyInto gives the image a new content number.
 */
#include "capture/image.hpp"

#include <atomic>
#include <cstring>

namespace velmo::capture {

std::uint64_t Image::newContent() {
  static std::atomic<std::uint64_t> last{0};
  // Relaxed ordering is enough because only uniqueness matters. Adding 1 leaves 0 to
  // default-constructed images, so the first number handed out is 1.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Image Image::make(int width, int height, PixelOrder order) {
  // A zero or negative size gives an empty image with no buffer.
  if (width <= 0 || height <= 0) return Image();
  std::size_t pitch = static_cast<std::size_t>(width) * kBytesPerPixel;
  // Default-initialised: every caller overwrites the pixels, so zeroing them would be wasted.
  return Image(std::make_shared_for_overwrite<std::uint8_t[]>(pitch * static_cast<std::size_t>(height)), width,
               height, pitch, order);
}

void reuseOrMake(Image& image, int width, int height, PixelOrder order) {
  // The buffer is kept only when the size and order match and no copy still holds it. A frame
  // still held elsewhere forces a new buffer.
  if (image.width() == width && image.height() == height && image.order() == order && !image.empty() &&
      !image.shared())
    return;
  image = Image::make(width, height, order);
}

void copyInto(Image& image, const std::uint8_t* src, std::size_t srcPitch) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * Image::kBytesPerPixel;
  // Takes data() once, so the whole copy costs one new content number.
  std::uint8_t* to = image.data();
  // When both sides are tightly packed, one memcpy covers all rows. Otherwise the copy goes row by
  // row, moving only width × 4 bytes, so padding on either side is skipped.
  if (srcPitch == rowBytes && image.pitch() == rowBytes) {
    std::memcpy(to, src, rowBytes * static_cast<std::size_t>(image.height()));
    return;
  }
  for (int r = 0; r < image.height(); ++r)
    std::memcpy(to + static_cast<std::size_t>(r) * image.pitch(), src + static_cast<std::size_t>(r) * srcPitch, rowBytes);
}

}  // namespace velmo::capture
