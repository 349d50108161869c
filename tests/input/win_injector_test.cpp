// The Windows injector with SendInput and the system metrics replaced by recorders: the records
// it would pass to the system, byte for byte.

#include "input/win_injector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmo::input {
namespace {

struct Recorder {
  std::vector<std::vector<winInput>> calls;  // one entry per SendInput call
  int left = -1920, top = 0, width = 3840, height = 1080;

  winInjector injector() {
    return winInjector(
        [this](int index) {
          switch (index) {
            case 76: return left;
            case 77: return top;
            case 78: return width;
            case 79: return height;
          }
          return 0;
        },
        [this](std::span<const winInput> records) { calls.emplace_back(records.begin(), records.end()); });
  }
};

// A record as the bytes SendInput reads.
std::array<std::uint8_t, 40> bytesOf(const winInput& record) {
  std::array<std::uint8_t, 40> out;
  std::memcpy(out.data(), &record, 40);
  return out;
}
std::uint32_t u32At(const std::array<std::uint8_t, 40>& b, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
std::uint16_t u16At(const std::array<std::uint8_t, 40>& b, std::size_t offset) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + offset, 2);
  return v;
}

TEST(WinInjector, RecordLayoutIsThatOfSendInput) {
  Recorder r;
  winInjector inj = r.injector();
  inj.MouseMove(1919, 1079);
  inj.Wheel(0, -1);
  inj.Key("KP_Enter", false);
  ASSERT_EQ(r.calls.size(), 3u);

  auto move = bytesOf(r.calls[0][0]);
  EXPECT_EQ(u32At(move, 0), 0u);       // mouse
  EXPECT_EQ(u32At(move, 8), 65535u);   // dx
  EXPECT_EQ(u32At(move, 12), 65535u);  // dy
  EXPECT_EQ(u32At(move, 20), 0xC001u); // flags
  EXPECT_EQ(u32At(move, 24), 0u);      // time

  auto wheel = bytesOf(r.calls[1][0]);
  EXPECT_EQ(static_cast<std::int32_t>(u32At(wheel, 16)), -120);  // mouse data
  EXPECT_EQ(u32At(wheel, 20), 0x0800u);

  auto key = bytesOf(r.calls[2][0]);
  EXPECT_EQ(u32At(key, 0), 1u);       // keyboard
  EXPECT_EQ(u16At(key, 8), 0x0Du);    // virtual-key code
  EXPECT_EQ(u16At(key, 10), 0u);      // scan code
  EXPECT_EQ(u32At(key, 12), 0x0003u); // extended | key up
  EXPECT_EQ(u32At(key, 16), 0u);      // time
}

TEST(WinInjector, MouseMoveIsAbsoluteOverTheVirtualDesktop) {
  struct Case {
    std::int64_t x, y;
    std::int32_t dx, dy;
  } cases[] = {
      {-1920, 0, 0, 0},
      {1919, 1079, 65535, 65535},
      {0, 540, 1920 * 65535 / 3839, 540 * 65535 / 1079},
      {-1921, -1, -65535 / 3839, -65535 / 1079},  // outside the desktop: passed on, truncated toward zero
  };
  for (const Case& c : cases) {
    Recorder r;
    winInjector inj = r.injector();
    inj.MouseMove(c.x, c.y);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0][0].mi.dx, c.dx) << c.x << "," << c.y;
    EXPECT_EQ(r.calls[0][0].mi.dy, c.dy) << c.x << "," << c.y;
    EXPECT_EQ(r.calls[0][0].mi.flags, 0xC001u);
  }

  for (auto [w, h] : {std::pair{1, 1080}, std::pair{3840, 1}, std::pair{0, 0}}) {
    Recorder r;
    r.width = w, r.height = h;
    winInjector inj = r.injector();
    inj.MouseMove(10, 10);
    EXPECT_TRUE(r.calls.empty()) << w << "x" << h;
  }
}

TEST(WinInjector, ButtonsAndWheel) {
  Recorder r;
  winInjector inj = r.injector();
  inj.MouseButton(0, true), inj.MouseButton(0, false);
  inj.MouseButton(1, true), inj.MouseButton(1, false);
  inj.MouseButton(2, true), inj.MouseButton(2, false);
  inj.MouseButton(3, true), inj.MouseButton(-1, false);  // not buttons: nothing at all
  std::vector<std::uint32_t> flags;
  for (const auto& call : r.calls) flags.push_back(call.at(0).mi.flags);
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040}));

  r.calls.clear();
  inj.Wheel(0, 0);
  EXPECT_TRUE(r.calls.empty());
  inj.Wheel(2, -1);
  ASSERT_EQ(r.calls.size(), 1u) << "one call";
  ASSERT_EQ(r.calls[0].size(), 2u);
  EXPECT_EQ(static_cast<std::int32_t>(r.calls[0][0].mi.mouseData), -120);
  EXPECT_EQ(r.calls[0][0].mi.flags, 0x0800u);
  EXPECT_EQ(static_cast<std::int32_t>(r.calls[0][1].mi.mouseData), 240);
  EXPECT_EQ(r.calls[0][1].mi.flags, 0x1000u);
}

TEST(WinInjector, KeysAndText) {
  Recorder r;
  winInjector inj = r.injector();
  inj.Key("a", true);
  inj.Key("é", true);    // not a key: nothing
  inj.Key("F5", false);  // released without being held: still sent
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0][0].ki.vk, 0x41);
  EXPECT_EQ(r.calls[0][0].ki.flags, 0u);
  EXPECT_EQ(r.calls[1][0].ki.vk, 0x74);
  EXPECT_EQ(r.calls[1][0].ki.flags, 0x0002u);

  struct Case {
    std::string_view text;
    std::vector<std::uint16_t> units;
  } cases[] = {
      {"", {}},
      {"aж", {u'a', u'ж'}},
      {"😀", {0xD83D, 0xDE00}},  // outside the basic plane: a surrogate pair, four records
  };
  for (const Case& c : cases) {
    r.calls.clear();
    inj.Text(c.text);
    if (c.units.empty()) {
      EXPECT_TRUE(r.calls.empty());
      continue;
    }
    ASSERT_EQ(r.calls.size(), 1u) << "one call per text";
    ASSERT_EQ(r.calls[0].size(), 2 * c.units.size());
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      EXPECT_EQ(r.calls[0][2 * i].ki.vk, 0);
      EXPECT_EQ(r.calls[0][2 * i].ki.scan, c.units[i]);
      EXPECT_EQ(r.calls[0][2 * i].ki.flags, 0x0004u);
      EXPECT_EQ(r.calls[0][2 * i + 1].ki.scan, c.units[i]);
      EXPECT_EQ(r.calls[0][2 * i + 1].ki.flags, 0x0006u);
    }
  }
}

TEST(WinInjector, ReleaseAllLetsGoOfEverythingHeldInOneCall) {
  Recorder r;
  winInjector inj = r.injector();
  inj.Key("LeftShift", true);
  inj.Key("RightControl", true);
  inj.Key("KP_Enter", true);
  inj.Key("Return", true);  // same code as KP_Enter: one held entry, now without the extended flag
  inj.Key("Tab", true);
  inj.Key("Tab", false);
  inj.MouseButton(0, true);
  inj.MouseButton(2, true);
  inj.MouseButton(2, false);
  inj.Text("x");  // typing holds nothing
  r.calls.clear();

  inj.ReleaseAll();
  ASSERT_EQ(r.calls.size(), 1u);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys, buttons;  // (code, flags)
  for (const winInput& in : r.calls[0]) {
    if (in.type == 1)
      keys.emplace_back(in.ki.vk, in.ki.flags);
    else
      buttons.emplace_back(0, in.mi.flags);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x0D, 0x0002}, {0xA0, 0x0002}, {0xA3, 0x0003}}));
  EXPECT_EQ(buttons, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0x0004}}));

  r.calls.clear();
  inj.ReleaseAll();
  EXPECT_TRUE(r.calls.empty()) << "nothing is held any more";
}

}  // namespace
}  // namespace velmo::input
