/*
 * Builds the composed screen and copies decoded tiles into it row by row, under the same lock that
 * a View holds while the interface reads the pixels.
 */
#include "viewer/screen.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmo::viewer {

std::shared_ptr<Screen> Screen::make(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  try {
    auto image = capture::Image::make(static_cast<int>(width), static_cast<int>(height));
    // Zeroes pitch × height bytes, including any padding at the row ends, so a new screen starts
    // as transparent black.
    std::memset(image.data(), 0, image.pitch() * static_cast<std::size_t>(image.height()));
    return std::make_shared<Screen>(Token{}, std::move(image));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Screen::draw(const capture::Image& tile, const capture::Rect& target) {
  // Clipped to the smaller of target and tile: a 100×50 target with an 80×60 tile copies 80 pixels
  // on each of 50 rows.
  const int w = static_cast<int>(std::min<std::int64_t>(target.width(), tile.width()));
  const int h = static_cast<int>(std::min<std::int64_t>(target.height(), tile.height()));
  if (w <= 0 || h <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(w) * capture::Image::kBytesPerPixel;
  const std::size_t left = static_cast<std::size_t>(target.minX) * capture::Image::kBytesPerPixel;
  // The lock covers only the copy, so a tile waits while a View is alive.
  std::lock_guard lock(mu_);
  for (int y = 0; y < h; ++y) {
    std::memcpy(pixels_.row(static_cast<int>(target.minY) + y) + left, tile.row(y), bytes);
  }
}

}  // namespace velmo::viewer
