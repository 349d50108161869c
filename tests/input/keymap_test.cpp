// The key-name set is the same on both platforms: every name of the table is known to the
// Windows virtual-key map and to the X keysym map, and the same other names are refused.

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "input/win_keymap.hpp"
#include "input/x11_keymap.hpp"
#include <X11/keysym.h>

namespace velmo::input {
namespace {

constexpr std::array<std::string_view, 67> kNames = {
    "Escape", "Return", "KP_Enter", "Tab", "BackSpace", "Insert", "Delete", "Right", "Left", "Down", "Up",
    "Prior", "PageUp", "Next", "PageDown", "Home", "End", "Space", "F1", "F2", "F3", "F4", "F5", "F6", "F7",
    "F8", "F9", "F10", "F11", "F12", "LeftShift", "RightShift", "LeftControl", "RightControl", "LeftAlt",
    "RightAlt", "LeftSuper", "RightSuper", "Menu", "CapsLock", "Print", "'", ",", "-", ".", "/", ";", "=",
    "[", "\\", "]", "`", "KP_0", "KP_1", "KP_2", "KP_3", "KP_4", "KP_5", "KP_6", "KP_7", "KP_8", "KP_9",
    "KP_Multiply", "KP_Add", "KP_Subtract", "KP_Decimal", "KP_Divide"};

constexpr std::string_view kNotKeys[] = {"", "é", "!", "ab", "f5", "F13", "KP_10", "return", "Shift", " ", "\\\\"};

TEST(KeyNames, BothMapsKnowTheSameNames) {
  for (std::string_view name : kNames) {
    EXPECT_TRUE(lookupVK(name)) << name;
    EXPECT_TRUE(keysymForName(name)) << name;
  }
  for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")) {
    const std::string_view name(&c, 1);
    EXPECT_TRUE(lookupVK(name)) << name;
    EXPECT_TRUE(keysymForName(name)) << name;
  }
  for (std::string_view name : kNotKeys) {
    EXPECT_FALSE(lookupVK(name)) << name;
    EXPECT_FALSE(keysymForName(name)) << name;
  }
}

TEST(KeyNames, VirtualKeyCodes) {
  struct Case {
    std::string_view name;
    vkEntry want;
  } cases[] = {
      {"Escape", {0x1B, false}},      {"Return", {0x0D, false}},     {"KP_Enter", {0x0D, true}},
      {"Insert", {0x2D, true}},       {"Delete", {0x2E, true}},      {"Left", {0x25, true}},
      {"Prior", {0x21, true}},        {"PageUp", {0x21, true}},      {"Next", {0x22, true}},
      {"PageDown", {0x22, true}},     {"Space", {0x20, false}},      {"F1", {0x70, false}},
      {"F12", {0x7B, false}},         {"LeftControl", {0xA2, false}}, {"RightControl", {0xA3, true}},
      {"LeftAlt", {0xA4, false}},     {"RightAlt", {0xA5, true}},    {"LeftSuper", {0x5B, true}},
      {"Menu", {0x5D, true}},         {"CapsLock", {0x14, false}},   {"Print", {0x2C, true}},
      {"'", {0xDE, false}},           {"\\", {0xDC, false}},         {"`", {0xC0, false}},
      {"KP_0", {0x60, false}},        {"KP_9", {0x69, false}},       {"KP_Divide", {0x6F, true}},
      {"KP_Decimal", {0x6E, false}},  {"A", {0x41, false}},          {"a", {0x41, false}},
      {"z", {0x5A, false}},           {"0", {0x30, false}},          {"9", {0x39, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(lookupVK(c.name), c.want) << c.name;
}

TEST(KeyNames, Keysyms) {
  struct Case {
    std::string_view name;
    KeySym want;
  } cases[] = {
      {"Return", XK_Return},   {"KP_Enter", XK_KP_Enter}, {"PageUp", XK_Prior},     {"PageDown", XK_Next},
      {"Space", XK_space},     {"F12", XK_F12},           {"RightAlt", XK_Alt_R},   {"LeftSuper", XK_Super_L},
      {"KP_7", XK_KP_7},       {"\\", XK_backslash},      {"'", XK_apostrophe},     {"A", XK_a},
      {"a", XK_a},             {"5", XK_5},
  };
  for (const Case& c : cases) EXPECT_EQ(keysymForName(c.name), c.want) << c.name;
}

TEST(KeyNames, TypedCharacters) {
  struct Case {
    char32_t cp;
    std::optional<KeySym> want;
  } cases[] = {
      {U'a', XK_a}, {U'~', XK_asciitilde}, {U'é', XK_eacute}, {U'ж', 0x01000436}, {U'😀', 0x0101F600},
      {U'\n', XK_Return}, {U'\r', XK_Return}, {U'\t', XK_Tab}, {U'\x1b', std::nullopt}, {U'\x85', std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keysymForChar(c.cp), c.want) << static_cast<unsigned>(c.cp);
}

}  // namespace
}  // namespace velmo::input
