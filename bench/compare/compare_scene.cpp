// Draws one scene of the streaming comparison on the root window of $DISPLAY until killed,
// and prints "<counter> <monotonic ns>" for every marker once the X server has drawn it.
//
//   compare_scene idle     a still desktop with a clock that changes once a second
//   compare_scene line     the stamped 300 × 16 marker redrawn ten times a second
//   compare_scene motion   the whole desktop scrolling 30 times a second, the marker on top
//   compare_scene linemotion  the desktop scrolling 30 times a second and, on top, the marker
//                          changing ten times a second (a line typed over a moving screen)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compare/marker.hpp"

// X11 after ours: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace velmo::bench;
using Clock = std::chrono::steady_clock;

struct X {
  Display* dpy;
  Window root;
  GC gc;
  int w, h;
};

unsigned long rgb(int r, int g, int b) { return static_cast<unsigned long>(r << 16 | g << 8 | b); }

// A picture twice the screen's width: a photograph-like colour field with grain under windows
// with title bars and lines of text, so that both servers code it as JPEG, with edges and
// flat areas as on a real screen.
Pixmap desktop(const X& x) {
  const int w = x.w * 2;
  const unsigned depth = static_cast<unsigned>(DefaultDepth(x.dpy, DefaultScreen(x.dpy)));
  Pixmap pm = XCreatePixmap(x.dpy, x.root, static_cast<unsigned>(w), static_cast<unsigned>(x.h), depth);
  std::mt19937 rnd(7);
  XImage* img = XCreateImage(x.dpy, DefaultVisual(x.dpy, DefaultScreen(x.dpy)), depth, ZPixmap, 0, nullptr,
                             static_cast<unsigned>(w), static_cast<unsigned>(x.h), 32, 0);
  std::vector<char> pixels(static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(x.h));
  img->data = pixels.data();
  for (int y = 0; y < x.h; ++y) {
    for (int px = 0; px < w; ++px) {
      const double u = px / 180.0, v = y / 140.0;
      auto channel = [&](double phase) {
        const double wave = std::sin(u + phase) + std::sin(v * 1.3 - phase) + std::sin((u + v) * 0.7 + phase * 2);
        return std::clamp(static_cast<int>(128 + 40 * wave) + static_cast<int>(rnd() % 17) - 8, 0, 255);
      };
      XPutPixel(img, px, y, rgb(channel(0), channel(2.1), channel(4.2)));
    }
  }
  XPutImage(x.dpy, pm, x.gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(x.h));
  img->data = nullptr;
  XDestroyImage(img);
  for (int i = 0; i < 16; ++i) {
    const int ww = 300 + static_cast<int>(rnd() % 500), wh = 200 + static_cast<int>(rnd() % 400);
    const int wx = static_cast<int>(rnd() % static_cast<unsigned>(w - ww)), wy = static_cast<int>(rnd() % static_cast<unsigned>(x.h - wh));
    XSetForeground(x.dpy, x.gc, rgb(235, 235, 230));
    XFillRectangle(x.dpy, pm, x.gc, wx, wy, static_cast<unsigned>(ww), static_cast<unsigned>(wh));
    XSetForeground(x.dpy, x.gc, rgb(static_cast<int>(rnd() % 200), 90, 160));
    XFillRectangle(x.dpy, pm, x.gc, wx, wy, static_cast<unsigned>(ww), 24);
    XSetForeground(x.dpy, x.gc, rgb(20, 20, 20));
    for (int line = 40; line + 14 < wh; line += 16) {
      std::string text;
      for (int k = 0; k < ww / 7 - 2; ++k) text += static_cast<char>(k % 7 == 6 ? ' ' : 'a' + rnd() % 26);
      XDrawString(x.dpy, pm, x.gc, wx + 6, wy + line, text.data(), static_cast<int>(text.size()));
    }
  }
  return pm;
}

// The strip in shaded light and dark cells rather than two flat colours, so that it is coded
// as a picture (JPEG) rather than as a two-colour palette.
void drawMarker(const X& x, std::uint16_t counter) {
  for (int px = 0; px < marker::kWidth; ++px) {
    const int cell = (px - marker::kInset) / marker::kCell;
    const bool dark = px >= marker::kInset && cell < marker::kCells && marker::dark(counter, cell);
    const int shade = (px * 7 + counter * 3) % 48;
    XSetForeground(x.dpy, x.gc, dark ? rgb(10 + shade, 20 + shade / 2, 40 - shade / 2) : rgb(200 + shade, 235, 250 - shade));
    XDrawLine(x.dpy, x.root, x.gc, marker::kX + px, marker::kY, marker::kX + px, marker::kY + marker::kHeight - 1);
  }
}

void drawClock(const X& x) {
  char text[16];
  std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
  XSetForeground(x.dpy, x.gc, rgb(240, 240, 240));
  XFillRectangle(x.dpy, x.root, x.gc, x.w - 120, 4, 110, 20);
  XSetForeground(x.dpy, x.gc, rgb(0, 0, 0));
  XDrawString(x.dpy, x.root, x.gc, x.w - 110, 18, text, static_cast<int>(std::strlen(text)));
}

void stamped(const X& x, std::uint16_t counter) {
  drawMarker(x, counter);
  XSync(x.dpy, False);
  std::printf("%u %lld\n", counter, static_cast<long long>(Clock::now().time_since_epoch().count()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scene = argc == 2 ? argv[1] : "";
  if (scene != "idle" && scene != "line" && scene != "motion" && scene != "linemotion") {
    std::fputs("usage: compare_scene idle|line|motion|linemotion\n", stderr);
    return 2;
  }
  X x{};
  x.dpy = XOpenDisplay(nullptr);
  if (!x.dpy) {
    std::fputs("compare_scene: no X display\n", stderr);
    return 1;
  }
  x.root = DefaultRootWindow(x.dpy);
  x.gc = XCreateGC(x.dpy, x.root, 0, nullptr);
  x.w = DisplayWidth(x.dpy, DefaultScreen(x.dpy));
  x.h = DisplayHeight(x.dpy, DefaultScreen(x.dpy));
  Pixmap desk = desktop(x);
  XCopyArea(x.dpy, desk, x.root, x.gc, 0, 0, static_cast<unsigned>(x.w), static_cast<unsigned>(x.h), 0, 0);
  XSync(x.dpy, False);
  const auto start = Clock::now();

  const bool moving = scene == "motion" || scene == "linemotion";
  const auto period = scene == "idle" ? std::chrono::milliseconds(1000)
                      : scene == "line" ? std::chrono::milliseconds(100)
                                        : std::chrono::milliseconds(33);
  std::uint16_t counter = 0;
  int offset = 0;
  for (int tick = 0;; ++tick) {
    std::this_thread::sleep_until(start + period * tick);
    if (scene == "idle") {
      drawClock(x);
      XSync(x.dpy, False);
      continue;
    }
    if (moving) {
      offset = (offset + 8) % x.w;
      XCopyArea(x.dpy, desk, x.root, x.gc, offset, 0, static_cast<unsigned>(x.w), static_cast<unsigned>(x.h), 0, 0);
    }
    // Over the moving screen the line changes on every third scroll and is drawn again, with
    // the same counter, on the others.
    if (scene == "linemotion" && tick % 3 != 0) {
      drawMarker(x, counter);
      XSync(x.dpy, False);
      continue;
    }
    stamped(x, ++counter);
  }
}
