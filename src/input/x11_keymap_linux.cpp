/*
 * Turns key names and Unicode characters into X keysyms. keysymForName looks in a table that is
 * built once, on its first call, and then falls back to single letters and digits. keysymForChar
 * needs no table and works out the keysym arithmetically. The names are the same as those of the
 * Windows key table.
 */
#include <X11/keysym.h>

#include <string>
#include <unordered_map>

#include "input/x11_keymap.hpp"

namespace velmo::input {
namespace {

using Table = std::unordered_map<std::string_view, KeySym>;

Table makeTable() {
  // Aliases resolve to one keysym: PageUp is XK_Prior and PageDown is XK_Next.
  Table t{
      {"Escape", XK_Escape},        {"Return", XK_Return},           {"KP_Enter", XK_KP_Enter},
      {"Tab", XK_Tab},              {"BackSpace", XK_BackSpace},     {"Insert", XK_Insert},
      {"Delete", XK_Delete},        {"Right", XK_Right},             {"Left", XK_Left},
      {"Down", XK_Down},            {"Up", XK_Up},                   {"Prior", XK_Prior},
      {"PageUp", XK_Prior},         {"Next", XK_Next},               {"PageDown", XK_Next},
      {"Home", XK_Home},            {"End", XK_End},                 {"Space", XK_space},
      {"LeftShift", XK_Shift_L},    {"RightShift", XK_Shift_R},      {"LeftControl", XK_Control_L},
      {"RightControl", XK_Control_R}, {"LeftAlt", XK_Alt_L},         {"RightAlt", XK_Alt_R},
      {"LeftSuper", XK_Super_L},    {"RightSuper", XK_Super_R},      {"Menu", XK_Menu},
      {"CapsLock", XK_Caps_Lock},   {"Print", XK_Print},             {"'", XK_apostrophe},
      {",", XK_comma},              {"-", XK_minus},                 {".", XK_period},
      {"/", XK_slash},              {";", XK_semicolon},             {"=", XK_equal},
      {"[", XK_bracketleft},        {"\\", XK_backslash},            {"]", XK_bracketright},
      {"`", XK_grave},              {"KP_Multiply", XK_KP_Multiply}, {"KP_Add", XK_KP_Add},
      {"KP_Subtract", XK_KP_Subtract}, {"KP_Decimal", XK_KP_Decimal}, {"KP_Divide", XK_KP_Divide},
  };
  static const std::string functionKeys[12] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  // Relies on F1 to F12 being consecutive keysyms, so F12 is XK_F1 + 11.
  for (int i = 0; i < 12; ++i) t[functionKeys[i]] = XK_F1 + static_cast<KeySym>(i);
  static const std::string keypadDigits[10] = {"KP_0", "KP_1", "KP_2", "KP_3", "KP_4",
                                               "KP_5", "KP_6", "KP_7", "KP_8", "KP_9"};
  // The keypad digits are consecutive too, so KP_9 is XK_KP_0 + 9.
  for (int i = 0; i < 10; ++i) t[keypadDigits[i]] = XK_KP_0 + static_cast<KeySym>(i);
  return t;
}

}  // namespace

std::optional<KeySym> keysymForName(std::string_view name) {
  // Built on the first call only; C++ makes this static initialisation thread-safe.
  static const Table table = makeTable();
  if (auto it = table.find(name); it != table.end()) return it->second;
  if (name.size() != 1) return std::nullopt;
  const char c = name[0];
  // Keys, not characters: "A" and "a" are the same key.
  if (c >= 'a' && c <= 'z') return XK_a + static_cast<KeySym>(c - 'a');
  // For example, "Q" yields XK_a + 16, which is XK_q.
  if (c >= 'A' && c <= 'Z') return XK_a + static_cast<KeySym>(c - 'A');
  // Digits count up from XK_0, so "7" gives XK_0 + 7.
  if (c >= '0' && c <= '9') return XK_0 + static_cast<KeySym>(c - '0');
  return std::nullopt;
}

std::optional<KeySym> keysymForChar(char32_t cp) {
  // LF and CR each map to Return on their own, so a CR LF pair gives two Returns.
  if (cp == '\n' || cp == '\r') return XK_Return;
  if (cp == '\t') return XK_Tab;
  // C0 controls, DEL and the C1 controls up to 0x9F have no keysym; nullopt lets the caller skip
  // them.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return std::nullopt;
  // Latin-1 characters are their own keysyms; every other character has one at 0x01000000 + cp.
  if (cp < 0x100) return static_cast<KeySym>(cp);
  // For example, U+20AC becomes 0x010020AC.
  return 0x01000000 + static_cast<KeySym>(cp);
}

}  // namespace velmo::input
