#include "capture/drawn_areas_linux.hpp"

#include "platform/x11.hpp"

namespace velmo::capture::screen {

namespace {

// Beyond this many rectangles (text drawn glyph by glyph) their bounding box is read instead:
// every rectangle is a round trip of its own.
constexpr int kMaxAreas = 8;

}  // namespace

DrawnAreas::DrawnAreas(::Display* d, Window root) : display_(d) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XDamageQueryExtension(d, &eventBase, &errorBase) || !XFixesQueryExtension(d, &eventBase, &errorBase) ||
      !XFixesQueryVersion(d, &major, &minor) || major < 2)
    return;
  platform::x11::ErrorTrap trap(d);
  const Damage damage = XDamageCreate(d, root, XDamageReportNonEmpty);
  const XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
  if (trap.sync() != 0) return;
  damage_ = damage;
  region_ = region;
}

DrawnAreas::~DrawnAreas() {
  if (damage_ != 0) XDamageDestroy(display_, damage_);
  if (region_ != 0) XFixesDestroyRegion(display_, region_);
}

DrawnAreas::Drawn DrawnAreas::collect() {
  if (damage_ == 0) return {.everything = true};
  platform::x11::ErrorTrap trap(display_);
  // Moves what was drawn into our region and starts over: drawing from here on is reported
  // at the next call.
  XDamageSubtract(display_, damage_, 0, region_);
  int count = 0;
  XRectangle bounds{};
  XRectangle* rects = XFixesFetchRegionAndBounds(display_, region_, &count, &bounds);
  // The notifications only say that something was drawn, which the region tells in full.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
  auto rect = [](const XRectangle& r) { return Rect{r.x, r.y, r.x + r.width, r.y + r.height}; };
  Drawn drawn;
  if (trap.error() != 0 || (rects == nullptr && count != 0)) {
    drawn.everything = true;
  } else if (count > kMaxAreas) {
    drawn.areas.push_back(rect(bounds));
  } else {
    for (int i = 0; i < count; ++i) drawn.areas.push_back(rect(rects[i]));
  }
  if (rects) XFree(rects);
  return drawn;
}

}  // namespace velmo::capture::screen
