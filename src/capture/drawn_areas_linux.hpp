#pragma once
// What the X server reports as drawn on the screen (DAMAGE over the root window, which covers
// every window on it), collected when the capture asks. Linux only.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <vector>

#include "capture/image.hpp"

namespace velmo::capture::screen {

class DrawnAreas {
 public:
  // Without DAMAGE and XFixes 2 on the server, everything counts as drawn at every call.
  DrawnAreas(::Display* display, Window root);
  ~DrawnAreas();
  DrawnAreas(const DrawnAreas&) = delete;
  DrawnAreas& operator=(const DrawnAreas&) = delete;

  struct Drawn {
    bool everything = false;  // not known in detail: treat the whole screen as drawn on
    std::vector<Rect> areas;  // screen coordinates, when not everything
  };

  // What was drawn since the previous call. It comes back in a reply, so whatever was drawn
  // before this call is in it.
  Drawn collect();

 private:
  ::Display* display_;
  Damage damage_ = 0;
  XserverRegion region_ = 0;
};

}  // namespace velmo::capture::screen
