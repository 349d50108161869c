#pragma once
// The viewer points in pixels of the frame it sees; the host captured that frame from a
// display whose top-left corner is `origin` on the virtual desktop and scaled it to `percent`
// (1 to 100). These undo and redo that, truncating towards zero like integer division.

#include "input/point.hpp"

namespace velmo::input {

inline Point frameToDesktop(Point frame, Point origin, int percent) {
  return {origin.x + frame.x * 100 / percent, origin.y + frame.y * 100 / percent};
}

inline Point desktopToFrame(Point desktop, Point origin, int percent) {
  return {(desktop.x - origin.x) * percent / 100, (desktop.y - origin.y) * percent / 100};
}

}  // namespace velmo::input
