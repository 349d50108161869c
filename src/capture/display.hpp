#pragma once
// The displays of this computer and their capture. Bounds are in virtual-desktop pixels (their
// top-left corner may be negative on Windows). Index 0 is the primary display.

#include <cstdint>
#include <vector>

#include "capture/image.hpp"
#include "util/error.hpp"

namespace velmo::capture {

struct Display {
  std::int64_t Index = 0;  // position in List(), from 0
  Rect Bounds;

  bool operator==(const Display&) const = default;
};

// The error text when the system reports no display at all.
inline constexpr const char* kNoDisplays = "capture: дисплеи не обнаружены";

// The active displays, the primary one first; an error when there are none.
util::Result<std::vector<Display>> List();

// Captures the display numbered `display.Index`, at its bounds at the time of the call, as an
// image whose top-left pixel is the display's top-left corner. Callers that let go of the
// previous frame before the next call get the same buffer back each time.
util::Result<Image> Grab(const Display& display);

}  // namespace velmo::capture
