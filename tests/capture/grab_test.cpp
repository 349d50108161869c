// Screen capture against a private X server: what is drawn on the root window with Xlib must
// come back from Grab, pixel for pixel.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "capture/display.hpp"
#include "capture/tiler.hpp"
// X11 last: its macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "support/pixel_colour.hpp"
#include "support/xvfb.hpp"

namespace velmo::capture {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

class GrabTest : public ::testing::Test {
 protected:
  // The capture package keeps one connection for the process, so the server lives as long as
  // the test program.
  static void SetUpTestSuite() {
    server_ = new test::Xvfb(kWidth, kHeight);
    if (server_->ok()) setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_->ok()) GTEST_SKIP() << server_->error();
    x_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(x_, nullptr);
    root_ = DefaultRootWindow(x_);
    gc_ = XCreateGC(x_, root_, 0, nullptr);
    fill(0, 0, kWidth, kHeight, 0x000000);
  }
  void TearDown() override {
    if (x_ == nullptr) return;
    XFreeGC(x_, gc_);
    XCloseDisplay(x_);
  }

  void fill(int x, int y, int w, int h, unsigned long rgb) {
    XSetForeground(x_, gc_, rgb);
    XFillRectangle(x_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(x_, False);
  }

  // Expects every pixel of the rectangle to be the colour.
  static void expectColour(const Image& image, int x0, int y0, int w, int h, unsigned long rgb) {
    const test::Rgb want = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                            static_cast<std::uint8_t>(rgb)};
    int wrong = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        if (const test::Rgb got = test::rgbAt(image, x, y); got != want && wrong++ == 0) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got[0]) << "," << int(got[1]) << ","
                        << int(got[2]) << ", want " << std::hex << rgb;
        }
    EXPECT_EQ(wrong, 0);
  }

  static test::Xvfb* server_;
  ::Display* x_ = nullptr;
  Window root_ = 0;
  GC gc_ = nullptr;
};

test::Xvfb* GrabTest::server_ = nullptr;

TEST_F(GrabTest, ListsTheScreenAsOneDisplay) {
  auto displays = List();
  ASSERT_TRUE(displays) << displays.error().message;
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ((*displays)[0], (Display{0, Rect{0, 0, kWidth, kHeight}}));
}

TEST_F(GrabTest, ReturnsWhatWasDrawn) {
  fill(10, 20, 100, 50, 0xFF0000);
  fill(300, 200, 64, 64, 0x12AB34);
  fill(kWidth - 7, kHeight - 3, 7, 3, 0x0000FF);
  auto displays = List();
  ASSERT_TRUE(displays);
  auto frame = Grab((*displays)[0]);
  ASSERT_TRUE(frame) << frame.error().message;
  ASSERT_EQ(frame->width(), kWidth);
  ASSERT_EQ(frame->height(), kHeight);
  expectColour(*frame, 10, 20, 100, 50, 0xFF0000);
  expectColour(*frame, 300, 200, 64, 64, 0x12AB34);
  expectColour(*frame, kWidth - 7, kHeight - 3, 7, 3, 0x0000FF);
  expectColour(*frame, 0, 0, 10, 20, 0x000000);
  expectColour(*frame, 110, 20, 190, 50, 0x000000);
}

TEST_F(GrabTest, ReusesTheFrameBufferOnlyWhenTheCallerLetGoOfIt) {
  Display screen{0, Rect{0, 0, kWidth, kHeight}};
  const std::uint8_t* first = nullptr;
  {
    auto frame = Grab(screen);
    ASSERT_TRUE(frame);
    first = frame->data();
  }
  auto again = Grab(screen);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data(), first);

  // A frame still held keeps its pixels while the screen changes under it.
  fill(0, 0, 50, 50, 0x00FF00);
  auto later = Grab(screen);
  ASSERT_TRUE(later);
  EXPECT_NE(later->data(), again->data());
  expectColour(*again, 0, 0, 50, 50, 0x000000);
  expectColour(*later, 0, 0, 50, 50, 0x00FF00);
}

// Only what was drawn since the last grab is read again; whatever was drawn before a grab must
// be in it, on the root window or in a window of another client's, at its place, with
// everything drawn earlier still there, however quickly the grabs follow each other.
TEST_F(GrabTest, EveryDrawingBeforeAGrabIsInItsFrame) {
  Display screen{0, Rect{0, 0, kWidth, kHeight}};
  Window child = XCreateSimpleWindow(x_, root_, 200, 100, 80, 60, 0, 0, 0x000000);
  XMapWindow(x_, child);
  XSync(x_, False);

  const unsigned long colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x123456};
  std::vector<unsigned long> squares;  // the colour of the square drawn at (10 i, 0) in round 2 i
  unsigned long childColour = 0x000000;
  for (int round = 0; round < 12; ++round) {
    const unsigned long c = colours[round % 5];
    if (round % 2 == 0) {
      fill(static_cast<int>(squares.size()) * 10, 0, 10, 10, c);
      squares.push_back(c);
    } else {
      XSetForeground(x_, gc_, c);
      XFillRectangle(x_, child, gc_, 0, 0, 80, 60);
      XSync(x_, False);
      childColour = c;
    }
    auto frame = Grab(screen);
    ASSERT_TRUE(frame) << frame.error().message;
    SCOPED_TRACE("round " + std::to_string(round));
    for (std::size_t i = 0; i < squares.size(); ++i) expectColour(*frame, static_cast<int>(i) * 10, 0, 10, 10, squares[i]);
    expectColour(*frame, 200, 100, 80, 60, childColour);
    expectColour(*frame, 0, 10, kWidth, 90, 0x000000);

    auto idle = Grab(screen);
    ASSERT_TRUE(idle);
    EXPECT_EQ(std::memcmp(idle->pixel(200, 100), frame->pixel(200, 100), 4), 0);
  }
  XDestroyWindow(x_, child);
  XSync(x_, False);
}

// The tiler skips a frame whose pixels it has seen unless the capture marks them written: what
// is drawn between two grabs must reach the tiler, and an idle grab must not.
TEST_F(GrabTest, TheTilerSeesWhatWasDrawnBetweenGrabs) {
  Display screen{0, Rect{0, 0, kWidth, kHeight}};
  Tiler tiler(128);
  {
    auto first = Grab(screen);
    ASSERT_TRUE(first);
    ASSERT_FALSE(tiler.Diff(*first).empty());
  }
  fill(300, 130, 8, 8, 0xFF00FF);
  {
    auto drawn = Grab(screen);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(tiler.Diff(*drawn), (std::vector<Rect>{{296, 128, 312, 144}}));
  }
  auto idle = Grab(screen);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(tiler.Diff(*idle).empty());
}

// Monitors defined for one test and removed when it ends, however it ends.
class TestMonitors {
 public:
  TestMonitors(::Display* x, Window root) : x_(x), root_(root) {}
  ~TestMonitors() {
    for (Atom name : names_) XRRDeleteMonitor(x_, root_, name);
    XSync(x_, False);
  }
  void add(const char* name, int x, int y, int w, int h, bool primary) {
    XRRMonitorInfo* m = XRRAllocateMonitor(x_, 0);
    m->name = XInternAtom(x_, name, False);
    m->x = x, m->y = y, m->width = w, m->height = h, m->mwidth = 100, m->mheight = 100;
    m->primary = primary;
    XRRSetMonitor(x_, root_, m);
    XRRFreeMonitors(m);
    XSync(x_, False);
    names_.push_back(XInternAtom(x_, name, False));
  }

 private:
  ::Display* x_;
  Window root_;
  std::vector<Atom> names_;
};

TEST_F(GrabTest, SeveralMonitorsPrimaryFirstEachCapturedAtItsOffset) {
  TestMonitors monitors(x_, root_);
  monitors.add("LEFT-TEST", 0, 0, kWidth / 2, kHeight, false);
  monitors.add("RIGHT-TEST", kWidth / 2, 100, kWidth / 2, kHeight - 100, true);
  fill(kWidth / 2, 100, 20, 10, 0xABCDEF);

  auto displays = List();
  ASSERT_TRUE(displays);
  ASSERT_GE(displays->size(), 2u);
  for (std::size_t i = 0; i < displays->size(); ++i) EXPECT_EQ((*displays)[i].Index, static_cast<std::int64_t>(i));
  EXPECT_EQ((*displays)[0].Bounds, (Rect{kWidth / 2, 100, kWidth, kHeight})) << "the primary comes first";
  bool left = false;
  for (const Display& d : *displays) left = left || d.Bounds == Rect{0, 0, kWidth / 2, kHeight};
  EXPECT_TRUE(left);

  auto frame = Grab((*displays)[0]);
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->width(), kWidth / 2);
  EXPECT_EQ(frame->height(), kHeight - 100);
  expectColour(*frame, 0, 0, 20, 10, 0xABCDEF);
  expectColour(*frame, 20, 0, 10, 10, 0x000000);

  // A later drawing on that display alone lands at its place within the display.
  frame = {};
  fill(kWidth / 2 + 40, 130, 8, 6, 0x00FFFF);
  auto later = Grab((*displays)[0]);
  ASSERT_TRUE(later) << later.error().message;
  expectColour(*later, 40, 30, 8, 6, 0x00FFFF);
  expectColour(*later, 0, 0, 20, 10, 0xABCDEF);
  expectColour(*later, 20, 0, 20, 30, 0x000000);
}

TEST_F(GrabTest, UnknownDisplayIsAnError) {
  auto frame = Grab(Display{5, Rect{0, 0, 10, 10}});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message, "capture: display 5 is not connected");
}

}  // namespace
}  // namespace velmo::capture
