#pragma once
// The composed remote screen: one RGBA image that the connection draws the host's tiles into
// and the interface shows. It is handed out as a shared pointer, so a screen replaced after a
// size change stays valid for as long as the interface still holds it, and the same object
// comes with every frame: the interface reads the pixels in place, under the screen's lock,
// with no copy per frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/image.hpp"

namespace velmo::viewer {

class Screen {
 public:
  // The largest side composed: more than any real display has (a 8K panel is 7680 wide), and a
  // whole screen stays at 256 MiB, so a hostile host cannot make the viewer take gigabytes.
  static constexpr int kMaxSide = 8192;

  // A width × height screen with every pixel zero (transparent black); null when the size is
  // not positive, beyond the limit above, or the memory cannot be had.
  static std::shared_ptr<Screen> make(std::int64_t width, std::int64_t height);

  int width() const { return width_; }
  int height() const { return height_; }

  // The pixels for reading; tiles wait while a view lives. Rows are `pitch` bytes apart,
  // four bytes per pixel in the order R, G, B, A.
  class View {
   public:
    const std::uint8_t* data() const { return image_.data(); }
    const std::uint8_t* row(int y) const { return image_.row(y); }
    std::size_t pitch() const { return image_.pitch(); }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }

   private:
    friend class Screen;
    View(std::unique_lock<std::mutex> lock, const capture::Image& image) : lock_(std::move(lock)), image_(image) {}
    std::unique_lock<std::mutex> lock_;
    const capture::Image& image_;
  };
  View read() const { return View(std::unique_lock(mu_), pixels_); }

  // Replaces the pixels of `target` by those of `tile` from its top-left corner, clipped to
  // both the target and the tile. `target` must lie inside the screen.
  void draw(const capture::Image& tile, const capture::Rect& target);

  struct Token {};  // only make creates screens
  Screen(Token, capture::Image pixels)
      : pixels_(std::move(pixels)), width_(pixels_.width()), height_(pixels_.height()) {}

 private:
  mutable std::mutex mu_;
  capture::Image pixels_;
  const int width_;
  const int height_;
};

}  // namespace velmo::viewer
