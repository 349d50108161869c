// GDI capture of the real screen: a window of the test paints known colours, and the grab of
// its area must return exactly those pixels.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>

#include "capture/screen.hpp"
#include "support/pixel_colour.hpp"
#include "support/test_window_windows.hpp"

namespace velmo::capture {
namespace {

using Colour = test::Rgb;

void fill(HDC dc, RECT r, Colour c) {
  HBRUSH brush = CreateSolidBrush(RGB(c[0], c[1], c[2]));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// Four quadrants of distinct colours.
test::TestWindow::Paint quadrants(std::array<Colour, 4> colours) {
  return [colours](HDC dc, const RECT& r) {
    const LONG midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
    fill(dc, {r.left, r.top, midX, midY}, colours[0]);
    fill(dc, {midX, r.top, r.right, midY}, colours[1]);
    fill(dc, {r.left, midY, midX, r.bottom}, colours[2]);
    fill(dc, {midX, midY, r.right, r.bottom}, colours[3]);
  };
}

// Every pixel of the frame compared with its quadrant's colour; the first difference reported.
::testing::AssertionResult showsQuadrants(const Image& frame, std::array<Colour, 4> colours) {
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const Colour& want = colours[(y >= frame.height() / 2 ? 2 : 0) + (x >= frame.width() / 2 ? 1 : 0)];
      if (const Colour got = test::rgbAt(frame, x, y); got != want)
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(got[0]) << " "
                                             << int(got[1]) << " " << int(got[2]);
    }
  }
  return ::testing::AssertionSuccess();
}

const std::array<Colour, 4> kFirst = {Colour{255, 0, 0}, Colour{0, 255, 0}, Colour{0, 0, 255}, Colour{250, 200, 20}};
const std::array<Colour, 4> kSecond = {Colour{0, 0, 0}, Colour{255, 255, 255}, Colour{17, 34, 51}, Colour{128, 1, 254}};

TEST(GdiCapture, TheDisplayIsTheWholeScreen) {
  screen::Monitors found = screen::monitors();
  ASSERT_TRUE(found.error.empty()) << found.error;
  ASSERT_EQ(found.bounds.size(), 1u);
  EXPECT_EQ(found.bounds[0], (Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_EQ(found.primary, 0u);
}

// One window for the suite: making a window under Wine takes a couple of seconds.
class GdiCaptureOfAWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window = new test::TestWindow(kArea); }
  static void TearDownTestSuite() { delete window; }

  static constexpr RECT kArea{40, 30, 104, 78};
  static constexpr Rect kBounds{40, 30, 104, 78};
  static inline test::TestWindow* window = nullptr;
};

TEST_F(GdiCaptureOfAWindow, GrabsTheDrawnPixelsAsRgba) {
  window->repaint(quadrants(kFirst));
  Image frame;
  ASSERT_EQ(screen::grab(0, kBounds, frame), "");
  ASSERT_EQ(frame.width(), 64);
  ASSERT_EQ(frame.height(), 48);
  EXPECT_TRUE(showsQuadrants(frame, kFirst));

  // A smaller area inside it, in another slot: the top-left quadrant's colour alone.
  Image part;
  ASSERT_EQ(screen::grab(1, Rect{42, 32, 52, 40}, part), "");
  ASSERT_EQ(part.width(), 10);
  EXPECT_TRUE(showsQuadrants(part, {kFirst[0], kFirst[0], kFirst[0], kFirst[0]}));
}

TEST_F(GdiCaptureOfAWindow, AHeldFrameKeepsItsPixelsWhenTheScreenChanges) {
  window->repaint(quadrants(kFirst));
  Image held;
  ASSERT_EQ(screen::grab(0, kBounds, held), "");
  window->repaint(quadrants(kSecond));
  Image next;
  ASSERT_EQ(screen::grab(0, kBounds, next), "");
  EXPECT_TRUE(showsQuadrants(next, kSecond));
  EXPECT_TRUE(showsQuadrants(held, kFirst));
  EXPECT_NE(held.data(), next.data());
}

}  // namespace
}  // namespace velmo::capture
