// The X11 screen: monitors from XRandR, pixels through MIT-SHM, changes from DAMAGE.
//
// Each display's frame is a shared-memory image, made when the display is first captured (or
// changes size) and reused afterwards: the server writes the screen straight into the frame,
// with no copy on our side, and a fresh 8 MB buffer would cost tens of milliseconds of page
// faults on every tick. A frame still held by someone else when the next is due keeps its
// pixels: the display gets a fresh segment, and the held one is let go once its last holder
// is done (its X resources are released here, on the connection's own thread).
//
// Reading the whole screen costs a few milliseconds, a good part of a tick. The server
// reports what was drawn, so a display's frame is kept from tick to tick and only the rows
// drawn on since are read into it (nothing at all on an idle screen). Some drivers draw
// without reporting it (direct-rendered GL under some compositors): every display is read in
// full at least once a second whatever the reports say, and whenever its last frame is still
// held by someone else.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/drawn_areas_linux.hpp"
#include "capture/screen.hpp"
#include "capture/shm_image_linux.hpp"
#include "platform/x11.hpp"

namespace velmo::capture::screen {
namespace {

namespace x11 = platform::x11;

constexpr auto kFullReadEvery = std::chrono::seconds(1);

// What one display keeps from tick to tick.
struct Slot {
  ShmImage* shm = nullptr;     // whose segment holds the frame's pixels (the frame owns it)
  Image frame;
  Rect bounds;                 // of the frame
  bool wholeDrawn = true;      // since the frame was read, or not known in detail
  std::vector<Rect> drawn;     // otherwise what was drawn on it since, in screen coordinates
  std::chrono::steady_clock::time_point fullReadAt;

  void noteDrawn(const DrawnAreas::Drawn& d) {
    if (wholeDrawn) return;
    if (d.everything || drawn.size() + d.areas.size() > kMaxPendingAreas) {
      wholeDrawn = true;
      drawn.clear();
      return;
    }
    for (const Rect& r : d.areas) {
      Rect clipped{std::max(r.minX, bounds.minX), std::max(r.minY, bounds.minY), std::min(r.maxX, bounds.maxX),
                   std::min(r.maxY, bounds.maxY)};
      if (!clipped.empty()) drawn.push_back(clipped);
    }
  }

  static constexpr std::size_t kMaxPendingAreas = 64;
};

// The rows that `areas` cover, counted from `originY`, as bands [top, bottom) in order, with
// overlapping and touching ones merged: whole rows are read, so that each lands in its own
// place in the frame.
std::vector<std::pair<int, int>> rowBands(const std::vector<Rect>& areas, std::int64_t originY) {
  std::vector<std::pair<int, int>> rows;
  for (const Rect& a : areas) rows.emplace_back(static_cast<int>(a.minY - originY), static_cast<int>(a.maxY - originY));
  std::sort(rows.begin(), rows.end());
  std::vector<std::pair<int, int>> bands;
  for (const auto& r : rows) {
    if (!bands.empty() && r.first <= bands.back().second)
      bands.back().second = std::max(bands.back().second, r.second);
    else
      bands.push_back(r);
  }
  return bands;
}

class Screen {
 public:
  Monitors monitors() {
    std::scoped_lock lock(mu_);
    Monitors found;
    found.error = connect();
    if (found.error.empty()) listMonitors(found);
    return found;
  }

  std::string grab(std::size_t index, const Rect& bounds, Image& frame) {
    std::scoped_lock lock(mu_);
    if (std::string error = connect(); !error.empty()) return error;
    const int width = static_cast<int>(bounds.width());
    const int height = static_cast<int>(bounds.height());
    if (slots_.size() <= index) slots_.resize(index + 1);
    Slot& slot = slots_[index];
    std::erase_if(retired_, [](const Image& held) { return !held.shared(); });

    const auto drawn = drawnAreas_->collect();
    for (Slot& s : slots_) s.noteDrawn(drawn);
    const auto now = std::chrono::steady_clock::now();
    const bool forced = slot.wholeDrawn || slot.bounds != bounds || slot.frame.empty() ||
                        now - slot.fullReadAt >= kFullReadEvery;
    if (!forced && slot.drawn.empty()) {
      frame = slot.frame;  // nothing drawn: the pixels it holds are the screen's
      return {};
    }
    // A frame someone still holds keeps its pixels, so the new one is a fresh, whole read.
    const bool whole = forced || slot.frame.shared();
    if (slot.frame.shared() || slot.frame.width() != width || slot.frame.height() != height) {
      if (std::string error = freshFrame(slot, width, height); !error.empty()) return error;
    }
    if (whole) {
      slot.bounds = bounds;
      slot.fullReadAt = now;
      slot.drawn.assign(1, bounds);
    }
    // A failed read leaves the frame partly stale: the next one is whole.
    slot.wholeDrawn = true;
    for (auto [top, bottom] : rowBands(slot.drawn, bounds.minY)) {
      const int error = slot.shm->readRows(root_, static_cast<int>(bounds.minX), static_cast<int>(bounds.minY), top, bottom);
      if (error != 0) return "capture: reading the screen failed (X error " + std::to_string(error) + ")";
    }
    slot.frame.markWritten();
    slot.wholeDrawn = false;
    slot.drawn.clear();
    frame = slot.frame;
    return {};
  }

 private:
  std::string connect() {
    if (conn_) return {};
    x11::Connection conn = x11::open();
    if (!conn) return "capture: cannot connect to the X server";
    ::Display* d = conn.get();
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    if (!XShmQueryExtension(d)) return "capture: the X server lacks MIT-SHM";
    if ((depth != 24 && depth != 32) || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF)
      return "capture: unsupported screen format (depth " + std::to_string(depth) + ")";
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    hasMonitors_ = XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
                   (major > 1 || (major == 1 && minor >= 5));
    root_ = RootWindow(d, screen);
    visual_ = visual;
    depth_ = depth;
    drawnAreas_ = std::make_unique<DrawnAreas>(d, root_);
    conn_ = std::move(conn);
    return {};
  }

  // Gives the slot a frame over a new segment; a frame someone still holds is kept until
  // they let it go.
  std::string freshFrame(Slot& slot, int width, int height) {
    if (slot.frame.shared()) retired_.push_back(slot.frame);
    slot.frame = Image();
    slot.shm = nullptr;
    std::shared_ptr<ShmImage> shm;
    if (std::string error = ShmImage::make(conn_.get(), visual_, depth_, width, height, shm); !error.empty())
      return error;
    slot.shm = shm.get();
    // The pixels keep their segment alive.
    slot.frame = Image::wrap(std::shared_ptr<std::uint8_t[]>(shm, shm->pixels()), width, height, shm->pitch(),
                             PixelOrder::BGRX);
    return {};
  }

  // A server that reports no active monitor (or has no XRandR 1.5) still has its root window,
  // which then counts as the one display.
  void listMonitors(Monitors& found) {
    if (hasMonitors_) {
      int count = 0;
      XRRMonitorInfo* info = XRRGetMonitors(conn_.get(), root_, True, &count);
      for (int i = 0; i < count; ++i) {
        if (info[i].width <= 0 || info[i].height <= 0) continue;
        if (info[i].primary) found.primary = found.bounds.size();
        found.bounds.push_back(Rect{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height});
      }
      if (info) XRRFreeMonitors(info);
    }
    if (found.bounds.empty()) {
      ::Display* d = conn_.get();
      found.bounds.push_back(Rect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))});
      found.primary = 0;
    }
  }

  std::mutex mu_;
  x11::Connection conn_;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool hasMonitors_ = false;
  std::unique_ptr<DrawnAreas> drawnAreas_;
  std::vector<Slot> slots_;  // by display index
  std::vector<Image> retired_;  // frames replaced while someone held them
};

// Never destroyed: tearing X resources down during exit would race the server going away, and
// the kernel reclaims the shared memory anyway.
Screen& instance() {
  static Screen* screen = new Screen();
  return *screen;
}

}  // namespace

Monitors monitors() { return instance().monitors(); }

std::string grab(std::size_t slot, const Rect& bounds, Image& frame) { return instance().grab(slot, bounds, frame); }

}  // namespace velmo::capture::screen
