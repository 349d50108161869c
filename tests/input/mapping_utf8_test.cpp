#include <gtest/gtest.h>

#include "input/mapping.hpp"
#include "input/utf8.hpp"

namespace velmo::input {
namespace {

TEST(Mapping, FrameAndDesktopPixels) {
  struct Case {
    Point frame, origin;
    int percent;
    Point desktop;
  } cases[] = {
      {{100, 50}, {-1920, 0}, 50, {-1720, 100}},  // a display left of the primary one, shown at half size
      {{0, 0}, {-1920, 0}, 50, {-1920, 0}},
      {{100, 50}, {0, 0}, 100, {100, 50}},
      {{1, 2}, {1920, 1080}, 33, {1923, 1086}},   // 100 / 33 and 200 / 33 truncate
      {{-1, -5}, {0, 0}, 75, {-1, -6}},           // left of the frame: truncation toward zero
      // Hostile coordinates are bounded before they are scaled, so nothing overflows.
      {{INT64_MAX, INT64_MIN}, {0, 0}, 1, {kMaxFrameCoord * 100, -kMaxFrameCoord * 100}},
      {{INT64_MAX, 0}, {-1920, 0}, 100, {kMaxFrameCoord - 1920, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameToDesktop(c.frame, c.origin, c.percent), c.desktop)
        << c.frame.x << "," << c.frame.y << " at " << c.percent;
  }
}

TEST(Mapping, PointerInFramePixels) {
  struct Case {
    Point desktop, origin;
    int percent;
    Point frame;
  } cases[] = {
      {{-1720, 100}, {-1920, 0}, 50, {100, 50}},
      {{100, 100}, {-1920, 0}, 100, {2020, 100}},  // on another display: outside the frame, sent as it is
      {{-3, -3}, {0, 0}, 50, {-1, -1}},            // truncation toward zero
      {{1923, 1086}, {1920, 1080}, 33, {0, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktopToFrame(c.desktop, c.origin, c.percent), c.frame) << c.desktop.x << "," << c.desktop.y;
}

TEST(Utf8, DecodesAndReplacesEachBadByte) {
  struct Case {
    std::string_view text;
    std::u32string want;
  } cases[] = {
      {"", U""},
      {"aж€😀", U"aж€😀"},
      {"\xff", U"\uFFFD"},
      {"a\xd0", U"a\uFFFD"},                       // truncated
      {"\xc0\xaf", U"\uFFFD\uFFFD"},               // overlong
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},     // an encoded surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80z", U"\uFFFDz"},                       // stray continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(decodeUtf8(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace velmo::input
