#pragma once
// Rectangles and images, the values that capture, tiling, scaling and encoding pass on.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmo::capture {

// From (minX, minY) inclusive to (maxX, maxY) exclusive.
struct Rect {
  std::int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;

  std::int64_t width() const { return maxX - minX; }
  std::int64_t height() const { return maxY - minY; }
  bool empty() const { return maxX <= minX || maxY <= minY; }
  bool operator==(const Rect&) const = default;
};

// The order of a pixel's four bytes. Screens are read as B, G, R and a byte without meaning
// (what X servers and GDI give on little-endian machines), and stay that way up to the JPEG
// encoder, which reads either order: no pass over the frame just to reorder its bytes.
// Decoded pictures are R, G, B, A.
enum class PixelOrder : std::uint8_t { RGBA, BGRX };

// Four bytes per pixel in the image's order; rows are `pitch` bytes apart (at least
// 4 × width). Copies share their pixels: whoever fills an image checks `shared()` and takes a
// fresh buffer rather than write into pixels that someone else still holds.
//
// Each image also carries a number for its content, new (across all images) whenever the pixels
// may have been written: at making, at every non-const access, and when a writer outside (the
// X server) says so with `markWritten`. Two looks at the same pixels with the same number saw
// the same picture, so an unchanged screen costs no pass over its pixels.
class Image {
 public:
  static constexpr int kBytesPerPixel = 4;

  Image() = default;
  // A new image of that size with unspecified pixels and the tightest pitch.
  static Image make(int width, int height, PixelOrder order = PixelOrder::RGBA);
  // An image over pixels someone else made; `pixels` keeps them alive (an aliasing pointer
  // can keep their owner alive instead).
  static Image wrap(std::shared_ptr<std::uint8_t[]> pixels, int width, int height, std::size_t pitch,
                    PixelOrder order) {
    return Image(std::move(pixels), width, height, pitch, order);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t pitch() const { return pitch_; }
  PixelOrder order() const { return order_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  bool shared() const { return pixels_.use_count() > 1; }
  std::uint64_t content() const { return content_; }
  void markWritten() { content_ = newContent(); }

  std::uint8_t* data() {
    markWritten();
    return pixels_.get();
  }
  const std::uint8_t* data() const { return pixels_.get(); }
  std::uint8_t* row(int y) { return data() + static_cast<std::size_t>(y) * pitch_; }
  const std::uint8_t* row(int y) const { return data() + static_cast<std::size_t>(y) * pitch_; }
  const std::uint8_t* pixel(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * kBytesPerPixel; }

 private:
  Image(std::shared_ptr<std::uint8_t[]> pixels, int width, int height, std::size_t pitch, PixelOrder order)
      : pixels_(std::move(pixels)), width_(width), height_(height), pitch_(pitch), order_(order),
        content_(newContent()) {}

  static std::uint64_t newContent();

  std::shared_ptr<std::uint8_t[]> pixels_;
  int width_ = 0;
  int height_ = 0;
  std::size_t pitch_ = 0;
  PixelOrder order_ = PixelOrder::RGBA;
  std::uint64_t content_ = 0;
};

// Makes `image` a w × h image of that order that nobody else holds, keeping its buffer when it
// already is one; a buffer reused from tick to tick costs no fresh page faults.
void reuseOrMake(Image& image, int width, int height, PixelOrder order = PixelOrder::RGBA);

// Fills the whole of `image` from `src`, whose rows of as many pixels are `srcPitch` bytes apart.
void copyInto(Image& image, const std::uint8_t* src, std::size_t srcPitch);

}  // namespace velmo::capture
