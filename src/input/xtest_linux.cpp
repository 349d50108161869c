// The X11 injector: XTest fake events on the root window's screen, which is the virtual
// desktop, so absolute moves need no conversion.
//
// Characters and keys that the current keyboard map lacks are typed through spare keycodes
// (ones the map leaves empty) that are given the wanted keysym for the moment. Applications
// look a key event's keysym up in the map as they last fetched it, and they fetch it when they
// handle the map-change notice, which may be well after the change: a keycode given a new
// keysym before they caught up would type the wrong character. So a spare keeps its keysym
// until it is needed for another one (repeated characters cost no new mapping), spares are
// taken in turn, and one is given another keysym only when its last use had time to settle.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "input/injector.hpp"
#include "input/utf8.hpp"
#include "input/x11_keymap.hpp"
#include "platform/x11.hpp"

namespace velmo::input {
namespace {

namespace x11 = platform::x11;

// X button numbers of buttons 0 (left), 1 (right), 2 (middle).
constexpr unsigned kButtons[3] = {1, 3, 2};
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
// More notches than anyone turns in one message; bounds the events a hostile value can make.
constexpr int kMaxWheelSteps = 100;
// How long applications get to handle the last key event of a spare keycode before its mapping
// changes.
constexpr std::chrono::milliseconds kRemapSettle{50};

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

class X11Injector final : public Injector {
 public:
  ~X11Injector() override {
    std::scoped_lock lock(mu_);
    if (!conn_) return;
    // Give the borrowed keycodes back their empty mapping.
    for (const auto& [code, sym] : spareSyms_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(conn_.get(), code, 1, &none, 1);
    }
    XSync(conn_.get(), False);
  }

  void Key(std::string_view name, bool down) override {
    const std::optional<KeySym> sym = keysymForName(name);
    if (!sym) return;
    std::scoped_lock lock(mu_);
    if (!connect()) return;
    const KeyCode code = keycodeFor(*sym);
    if (code == 0) return;
    if (down)
      keysDown_.insert(code);
    else
      keysDown_.erase(code);
    XTestFakeKeyEvent(conn_.get(), code, down, CurrentTime);
    XFlush(conn_.get());
  }

  void MouseButton(int button, bool down) override {
    if (button < 0 || button > 2) return;
    std::scoped_lock lock(mu_);
    if (!connect()) return;
    if (down)
      buttonsDown_.insert(kButtons[button]);
    else
      buttonsDown_.erase(kButtons[button]);
    XTestFakeButtonEvent(conn_.get(), kButtons[button], down, CurrentTime);
    XFlush(conn_.get());
  }

  void MouseMove(std::int64_t x, std::int64_t y) override {
    std::scoped_lock lock(mu_);
    if (!connect()) return;
    XTestFakeMotionEvent(conn_.get(), -1, clampInt(x), clampInt(y), CurrentTime);
    XFlush(conn_.get());
  }

  void Wheel(int dx, int dy) override {
    std::scoped_lock lock(mu_);
    if (!connect()) return;
    // One click of the wheel "buttons" per notch; vertical first.
    clicks(dy > 0 ? kWheelUp : kWheelDown, dy);
    clicks(dx > 0 ? kWheelRight : kWheelLeft, dx);
    XFlush(conn_.get());
  }

  void Text(std::string_view text) override {
    // The lock is taken per character: a remapped character waits for applications to settle,
    // and ReleaseAll must not wait for a whole text.
    for (char32_t cp : decodeUtf8(text)) {
      const std::optional<KeySym> sym = keysymForChar(cp);
      if (!sym) continue;
      std::scoped_lock lock(mu_);
      if (!connect()) return;
      // Line breaks and tabs are the keyboard's own keys; characters always go through a spare
      // keycode, so neither the layout nor a held Shift changes what arrives.
      const KeyCode code = (*sym == XK_Return || *sym == XK_Tab) ? keycodeFor(*sym) : spareFor(*sym);
      if (code == 0) continue;
      XTestFakeKeyEvent(conn_.get(), code, True, CurrentTime);
      XTestFakeKeyEvent(conn_.get(), code, False, CurrentTime);
      XFlush(conn_.get());
    }
  }

  void ReleaseAll() override {
    std::scoped_lock lock(mu_);
    if (!conn_) return;
    for (KeyCode code : keysDown_) XTestFakeKeyEvent(conn_.get(), code, False, CurrentTime);
    for (unsigned button : buttonsDown_) XTestFakeButtonEvent(conn_.get(), button, False, CurrentTime);
    keysDown_.clear();
    buttonsDown_.clear();
    XFlush(conn_.get());
  }

 private:
  // Connects on first use and again after a failed attempt; false while there is no server
  // or it lacks XTest.
  bool connect() {
    if (conn_) return true;
    x11::Connection conn = x11::open();
    if (!conn) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(conn.get(), &event, &error, &major, &minor)) return false;
    // Input from this connection must not wait behind another client's server grab.
    XTestGrabControl(conn.get(), True);
    findSpares(conn.get());
    conn_ = std::move(conn);
    return true;
  }

  void findSpares(::Display* d) {
    int min = 0, max = 0, perCode = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &perCode);
    if (map == nullptr) return;
    for (int code = max; code >= min; --code) {
      const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min) * perCode;
      if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
        spares_.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
  }

  // The keyboard's own keycode for the keysym, else a spare one.
  KeyCode keycodeFor(KeySym sym) {
    if (KeyCode code = XKeysymToKeycode(conn_.get(), sym); code != 0) return code;
    return spareFor(sym);
  }

  // A spare keycode that types `sym` at every shift level; 0 when there is none to take.
  KeyCode spareFor(KeySym sym) {
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [code, mapped] : spareSyms_) {
      if (mapped != sym) continue;
      usedAt_[code] = now;
      return code;
    }
    for (std::size_t tries = 0; tries < spares_.size(); ++tries) {
      const KeyCode code = spares_[next_++ % spares_.size()];
      if (keysDown_.contains(code)) continue;  // held through Key: keep its meaning until released
      if (auto it = usedAt_.find(code); it != usedAt_.end()) {
        const auto settled = it->second + kRemapSettle;
        if (std::chrono::steady_clock::now() < settled) {
          XSync(conn_.get(), False);  // what was typed so far reaches the applications now
          std::this_thread::sleep_until(settled);
        }
      }
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(conn_.get(), code, 2, syms, 1);
      spareSyms_[code] = sym;
      usedAt_[code] = std::chrono::steady_clock::now();
      return code;
    }
    return 0;
  }

  void clicks(unsigned button, int steps) {
    const std::int64_t count = std::min<std::int64_t>(std::abs(std::int64_t{steps}), kMaxWheelSteps);
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(conn_.get(), button, True, CurrentTime);
      XTestFakeButtonEvent(conn_.get(), button, False, CurrentTime);
    }
  }

  std::mutex mu_;  // the connection and everything below
  x11::Connection conn_;
  std::set<KeyCode> keysDown_;
  std::set<unsigned> buttonsDown_;
  std::vector<KeyCode> spares_;           // keycodes the keyboard map leaves empty
  std::size_t next_ = 0;                  // the spare to take next
  std::map<KeyCode, KeySym> spareSyms_;   // what each spare types now
  std::map<KeyCode, std::chrono::steady_clock::time_point> usedAt_;  // last mapped or typed
};

// The pointer query gets a connection of its own: it runs on the capture thread every tick
// and must not wait for a long Text on the injector's connection.
struct PointerConnection {
  std::mutex mu;
  x11::Connection conn;
};

}  // namespace

std::unique_ptr<Injector> New() { return std::make_unique<X11Injector>(); }

std::optional<Point> CursorPos() {
  // Never destroyed: closing it during exit would race the server going away.
  static PointerConnection* pointer = new PointerConnection();
  std::scoped_lock lock(pointer->mu);
  if (!pointer->conn) pointer->conn = x11::open();
  if (!pointer->conn) return std::nullopt;
  ::Display* d = pointer->conn.get();
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
    return std::nullopt;  // the pointer is on another screen
  return Point{rootX, rootY};
}

std::string SendSAS() { return "input: the secure attention sequence exists only on Windows"; }

}  // namespace velmo::input
