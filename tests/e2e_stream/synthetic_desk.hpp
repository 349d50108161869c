#pragma once
// A host screen under the test's control, for the engine's Capture setting: the test puts a
// whole new frame in place, and every grab hands out the frame in place then (frames are never
// changed once set, so the capture loop may read them while the next is made). It also keeps
// when each grab ended, so that a frame's travel time can be measured.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "capture/image.hpp"
#include "util/error.hpp"

namespace velmo::test {

class SyntheticDesk {
 public:
  SyntheticDesk(int width, int height) { set(width, height, [](int, int, std::uint8_t*) {}); }

  // A new frame; `paint(x, y, rgba)` fills each pixel (alpha is set to 255 before the call).
  void set(int width, int height, const std::function<void(int x, int y, std::uint8_t* rgba)>& paint) {
    auto img = capture::Image::make(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto* p = img.row(y) + x * 4;
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
        paint(x, y, p);
      }
    std::lock_guard lock(mu_);
    frame_ = std::move(img);
  }
  // A frame made elsewhere; the caller never writes to it again.
  void set(capture::Image frame) {
    std::lock_guard lock(mu_);
    frame_ = std::move(frame);
  }

  capture::Image frame() const {
    std::lock_guard lock(mu_);
    return frame_;
  }

  // The engine's Capture setting.
  std::function<util::Result<capture::Image>()> capture() {
    return [this]() -> util::Result<capture::Image> {
      std::lock_guard lock(mu_);
      lastGrabEnd_ = std::chrono::steady_clock::now();
      ++grabs_;
      return frame_;
    };
  }

  std::chrono::steady_clock::time_point lastGrabEnd() const {
    std::lock_guard lock(mu_);
    return lastGrabEnd_;
  }
  std::uint64_t grabs() const {
    std::lock_guard lock(mu_);
    return grabs_;
  }

 private:
  mutable std::mutex mu_;
  capture::Image frame_;
  std::chrono::steady_clock::time_point lastGrabEnd_;
  std::uint64_t grabs_ = 0;
};

}  // namespace velmo::test
