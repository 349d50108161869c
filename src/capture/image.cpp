#include "capture/image.hpp"

namespace velmo::capture {

Image Image::make(int width, int height) {
  if (width <= 0 || height <= 0) return Image();
  std::size_t pitch = static_cast<std::size_t>(width) * kBytesPerPixel;
  // Default-initialised: every caller overwrites the pixels, so zeroing them would be wasted.
  return Image(std::make_shared_for_overwrite<std::uint8_t[]>(pitch * static_cast<std::size_t>(height)), width,
               height, pitch);
}

void reuseOrMake(Image& image, int width, int height) {
  if (image.width() == width && image.height() == height && !image.empty() && !image.shared()) return;
  image = Image::make(width, height);
}

}  // namespace velmo::capture
