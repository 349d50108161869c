/*
 * Lists displays from the screen backend with the primary moved to index 0, and grabs one by
 * index. Grab lists the displays again on every call, so an index refers to the current order and
 * bounds, not to those seen when the Display was obtained.
 */
#include "capture/display.hpp"

#include <algorithm>

#include "capture/screen.hpp"

namespace velmo::capture {

util::Result<std::vector<Display>> List() {
  screen::Monitors found = screen::monitors();
  if (!found.error.empty()) return util::fail(found.error);
  if (found.bounds.empty()) return util::fail(kNoDisplays);
  // The primary display goes first: the viewer is told that display 0 is the primary one.
  auto primary = found.bounds.begin() + static_cast<std::ptrdiff_t>(std::min(found.primary, found.bounds.size() - 1));
  // The rotation moves the primary to the front and shifts the displays before it up by one: A, B,
  // C with primary 2 become C, A, B.
  std::rotate(found.bounds.begin(), primary, primary + 1);
  std::vector<Display> displays;
  displays.reserve(found.bounds.size());
  for (std::size_t i = 0; i < found.bounds.size(); ++i)
    displays.push_back(Display{static_cast<std::int64_t>(i), found.bounds[i]});
  return displays;
}

util::Result<Image> Grab(const Display& display) {
  auto displays = List();
  if (!displays) return std::unexpected(displays.error());
  // Only Index is used; the caller's Bounds give way to those in the fresh list.
  if (display.Index < 0 || display.Index >= static_cast<std::int64_t>(displays->size()))
    return util::fail("capture: display " + std::to_string(display.Index) + " is not connected");
  const std::size_t slot = static_cast<std::size_t>(display.Index);
  Image frame;
  // The backend receives the reordered position together with that display's current bounds.
  if (std::string error = screen::grab(slot, (*displays)[slot].Bounds, frame); !error.empty())
    return util::fail(std::move(error));
  return frame;
}

}  // namespace velmo::capture
