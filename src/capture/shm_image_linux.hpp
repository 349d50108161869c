#pragma once
// A shared-memory segment the X server writes screen pixels into (MIT-SHM), sized for one
// display and reused for every read of it. Linux only.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/image.hpp"

namespace velmo::capture::screen {

class ShmImage {
 public:
  // Room for width × height pixels of the screen's format. Returns why it could not be made,
  // empty on success.
  static std::string make(::Display* display, Visual* visual, int depth, int width, int height,
                          std::unique_ptr<ShmImage>& out);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  int width() const { return image_->width; }
  int height() const { return image_->height; }

  // Reads `area` of the window (at most the image's size) into the segment. On success the
  // pixels start at `pixels()`, rows `pitch` bytes apart; returns the X error code, 0 when none.
  int read(Window window, const Rect& area, std::size_t& pitch);
  const std::uint8_t* pixels() const { return reinterpret_cast<const std::uint8_t*>(segment_.shmaddr); }

 private:
  ShmImage(::Display* display, Visual* visual, int depth) : display_(display), visual_(visual), depth_(depth) {}

  ::Display* display_;
  Visual* visual_;
  int depth_;
  XImage* image_ = nullptr;    // the whole size, over the segment
  XShmSegmentInfo segment_{};  // the image points here, so it stays put for the image's life
  bool attached_ = false;
};

}  // namespace velmo::capture::screen
