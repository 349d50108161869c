// The Windows screen through GDI: monitors from EnumDisplayMonitors, pixels by BitBlt from the
// screen of the calling thread's desktop into a DIB section kept per display.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/screen.hpp"

namespace velmo::capture::screen {
namespace {

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
  auto* found = reinterpret_cast<Monitors*>(param);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  if (info.dwFlags & MONITORINFOF_PRIMARY) found->primary = found->bounds.size();
  found->bounds.push_back(Rect{r.left, r.top, r.right, r.bottom});
  return TRUE;
}

// A top-down 32-bit DIB section that BitBlt writes into.
class Dib {
 public:
  Dib(HBITMAP bitmap, void* bits, int width, int height)
      : bitmap_(bitmap), bits_(bits), width_(width), height_(height) {}
  ~Dib() { DeleteObject(bitmap_); }
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;

  static std::unique_ptr<Dib> make(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: the first row is the top one
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) return nullptr;
    return std::make_unique<Dib>(bitmap, bits, width, height);
  }

  HBITMAP bitmap() const { return bitmap_; }
  const std::uint8_t* bits() const { return static_cast<const std::uint8_t*>(bits_); }
  std::size_t pitch() const { return static_cast<std::size_t>(width_) * 4; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  HBITMAP bitmap_;
  void* bits_;
  int width_;
  int height_;
};

struct Slot {
  std::unique_ptr<Dib> dib;
  Image frame;
};

class Screen {
 public:
  std::string grab(std::size_t index, const Rect& bounds, Image& frame) {
    std::scoped_lock lock(mu_);
    const int width = static_cast<int>(bounds.width());
    const int height = static_cast<int>(bounds.height());
    if (slots_.size() <= index) slots_.resize(index + 1);
    Slot& slot = slots_[index];
    if (!slot.dib || slot.dib->width() != width || slot.dib->height() != height) {
      slot.dib = Dib::make(width, height);
      if (!slot.dib) return "capture: cannot create a bitmap";
    }

    // The screen DC belongs to the desktop the calling thread is attached to.
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return "capture: no screen device context";
    HDC memory = CreateCompatibleDC(screen);
    BOOL copied = FALSE;
    DWORD error = 0;
    if (memory != nullptr) {
      HGDIOBJ previous = SelectObject(memory, slot.dib->bitmap());
      // CAPTUREBLT brings layered windows (menus, tooltips) into the copy.
      copied = BitBlt(memory, 0, 0, width, height, screen, static_cast<int>(bounds.minX),
                      static_cast<int>(bounds.minY), SRCCOPY | CAPTUREBLT);
      if (!copied) error = GetLastError();
      SelectObject(memory, previous);
      DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
    if (memory == nullptr) return "capture: cannot create a memory device context";
    if (!copied) return "capture: BitBlt failed (error " + std::to_string(error) + ")";
    GdiFlush();

    reuseOrMake(slot.frame, width, height, PixelOrder::BGRX);
    copyInto(slot.frame, slot.dib->bits(), slot.dib->pitch());
    frame = slot.frame;
    return {};
  }

 private:
  std::mutex mu_;
  std::vector<Slot> slots_;  // by display index
};

// Never destroyed: GDI objects go with the process.
Screen& instance() {
  static Screen* screen = new Screen();
  return *screen;
}

}  // namespace

Monitors monitors() {
  Monitors found;
  if (!EnumDisplayMonitors(nullptr, nullptr, &collectMonitor, reinterpret_cast<LPARAM>(&found)))
    found.error = "capture: EnumDisplayMonitors failed";
  return found;
}

std::string grab(std::size_t slot, const Rect& bounds, Image& frame) { return instance().grab(slot, bounds, frame); }

}  // namespace velmo::capture::screen
