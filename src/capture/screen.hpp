#pragma once
// What each platform provides to List and Grab (screen_linux.cpp, screen_windows.cpp). Kept
// to the standard library so the Windows side builds with nothing but the system headers.

#include <cstddef>
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace velmo::capture::screen {

struct Monitors {
  std::vector<Rect> bounds;  // active monitors in the system's order, virtual-desktop pixels
  std::size_t primary = 0;   // position of the primary monitor in `bounds`
  std::string error;         // why the system could not be asked; empty on success
};

Monitors monitors();

// Copies the `bounds` area of the virtual desktop into `frame`. The buffers of each `slot`
// (one per display) are kept and reused while nobody else holds them. Returns why it failed,
// empty on success.
std::string grab(std::size_t slot, const Rect& bounds, Image& frame);

}  // namespace velmo::capture::screen
