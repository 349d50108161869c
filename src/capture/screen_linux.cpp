// The X11 screen: monitors from XRandR, pixels through MIT-SHM, changes from DAMAGE.
//
// Each display gets one shared-memory image, made when the display is first captured (or
// changes size) and reused afterwards: the server writes the screen straight into it, and a
// fresh 8 MB buffer would cost tens of milliseconds of page faults on every tick.
//
// Reading and converting the whole screen costs a few milliseconds, most of an idle tick. The
// server reports drawing anywhere on the root window through DAMAGE, so a display on which
// nothing was drawn since its last read hands back that read's frame. Some drivers draw
// without reporting it (direct-rendered GL under some compositors): every display is read in
// full at least once a second whatever the reports say.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/pixels.hpp"
#include "capture/screen.hpp"
#include "platform/x11.hpp"

namespace velmo::capture::screen {
namespace {

namespace x11 = platform::x11;

// An XImage whose pixels live in a shared-memory segment the server writes into.
class ShmImage {
 public:
  // Returns why it could not be made, empty on success.
  static std::string make(::Display* display, Visual* visual, int depth, int width, int height,
                          std::unique_ptr<ShmImage>& out);
  ~ShmImage() {
    if (attached_) XShmDetach(display_, &segment_);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  XImage* image() const { return image_; }

 private:
  explicit ShmImage(::Display* display) : display_(display) {}

  ::Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};  // the image points here, so it stays put for the image's life
  bool attached_ = false;
};

std::string ShmImage::make(::Display* d, Visual* visual, int depth, int width, int height,
                           std::unique_ptr<ShmImage>& out) {
  std::unique_ptr<ShmImage> shm(new ShmImage(d));
  XShmSegmentInfo& segment = shm->segment_;
  shm->image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
  XImage* image = shm->image_;
  if (image == nullptr) return "capture: cannot create a shared image";
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return "capture: unsupported screen pixel layout";
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.shmid < 0) return "capture: cannot allocate shared memory";
  void* address = shmat(segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    return "capture: cannot map shared memory";
  }
  segment.shmaddr = image->data = static_cast<char*>(address);
  segment.readOnly = False;
  x11::ErrorTrap trap(d);
  XShmAttach(d, &segment);
  const int error = trap.sync();
  // Marked for removal at once: the kernel frees it when both processes have detached, however
  // this one ends.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (error != 0) return "capture: the X server cannot share memory with us (X error " + std::to_string(error) + ")";
  shm->attached_ = true;
  out = std::move(shm);
  return {};
}

constexpr auto kFullReadEvery = std::chrono::seconds(1);

// What one display keeps from tick to tick.
struct Slot {
  std::unique_ptr<ShmImage> shm;
  Image frame;
  Rect bounds;         // of the last read
  bool drawnOn = true;  // since the last read
  std::chrono::steady_clock::time_point readAt;
};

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
    if (!slot.shm || slot.shm->image()->width != width || slot.shm->image()->height != height) {
      slot.shm.reset();
      if (std::string error = ShmImage::make(conn_.get(), visual_, depth_, width, height, slot.shm); !error.empty())
        return error;
    }

    noteDamage();
    const auto now = std::chrono::steady_clock::now();
    if (!slot.drawnOn && slot.bounds == bounds && now - slot.readAt < kFullReadEvery && !slot.frame.empty()) {
      frame = slot.frame;
      return {};
    }
    // Drawing from here on is reported again, so none of it can be missed by the read below.
    if (damage_ != 0) XDamageSubtract(conn_.get(), damage_, 0, 0);

    XImage* image = slot.shm->image();
    x11::ErrorTrap trap(conn_.get());
    if (!XShmGetImage(conn_.get(), root_, image, static_cast<int>(bounds.minX), static_cast<int>(bounds.minY),
                      AllPlanes) ||
        trap.error() != 0)
      return "capture: reading the screen failed (X error " + std::to_string(trap.error()) + ")";

    reuseOrMake(slot.frame, width, height);
    bgrxToRgba(reinterpret_cast<const std::uint8_t*>(image->data), static_cast<std::size_t>(image->bytes_per_line),
               slot.frame.data(), slot.frame.pitch(), width, height);
    slot.bounds = bounds;
    slot.drawnOn = damage_ == 0;
    slot.readAt = now;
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
    watchDamage(d);
    conn_ = std::move(conn);
    return {};
  }

  // Without DAMAGE every read is a full one.
  void watchDamage(::Display* d) {
    int errorBase = 0;
    if (!XDamageQueryExtension(d, &damageEventBase_, &errorBase)) return;
    x11::ErrorTrap trap(d);
    const Damage damage = XDamageCreate(d, root_, XDamageReportNonEmpty);
    if (trap.sync() == 0) damage_ = damage;
  }

  // Marks every display as drawn on when the server reported drawing. The round trip first
  // makes sure that whatever was drawn before this call has been reported by now.
  void noteDamage() {
    if (damage_ == 0) return;
    ::Display* d = conn_.get();
    XSync(d, False);
    bool drawn = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      drawn = drawn || event.type == damageEventBase_ + XDamageNotify;
    }
    if (drawn)
      for (Slot& slot : slots_) slot.drawnOn = true;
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
  Damage damage_ = 0;  // 0 when the server cannot report drawing
  int damageEventBase_ = 0;
  std::vector<Slot> slots_;  // by display index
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
