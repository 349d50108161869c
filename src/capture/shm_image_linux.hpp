#pragma once
// A shared-memory segment the X server writes screen pixels into (MIT-SHM), sized for one
// display. It is the display's frame itself: rows are read into their own place, so a frame
// costs no copy after the server's. Linux only.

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
                          std::shared_ptr<ShmImage>& out);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  int width() const { return image_->width; }
  int height() const { return image_->height; }

  // Reads rows top … bottom - 1 of the image-sized area whose corner is at (x, y) of the
  // window into the same rows of the segment. Returns the X error code, 0 when none.
  int readRows(Window window, int x, int y, int top, int bottom);
  std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(segment_.shmaddr); }
  std::size_t pitch() const { return static_cast<std::size_t>(image_->bytes_per_line); }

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
