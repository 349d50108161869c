#pragma once
// The viewer points in pixels of the frame it sees; the host captured that frame from a
// display whose top-left corner is `origin` on the virtual desktop and scaled it to `percent`
// (1 to 100). These undo and redo that, truncating towards zero like integer division.

#include <algorithm>

#include "input/point.hpp"

namespace velmo::input {

// Frame coordinates come from the viewer; no display is anywhere near this far out, and
// within it the arithmetic below cannot overflow.
inline constexpr std::int64_t kMaxFrameCoord = std::int64_t{1} << 31;

inline Point frameToDesktop(Point frame, Point origin, int percent) {
  auto bounded = [](std::int64_t v) { return std::clamp(v, -kMaxFrameCoord, kMaxFrameCoord); };
  return {origin.x + bounded(frame.x) * 100 / percent, origin.y + bounded(frame.y) * 100 / percent};
}

inline Point desktopToFrame(Point desktop, Point origin, int percent) {
  return {(desktop.x - origin.x) * percent / 100, (desktop.y - origin.y) * percent / 100};
}

}  // namespace velmo::input
