/*
 * Maps key names to Windows virtual-key codes, each with an extended-key mark. makeTable builds a
 * fixed table once, on the first lookup, and adds the function keys and keypad digits by counting
 * up from a base code. lookupVK checks that table before its single-character rules, so a listed
 * name such as "'" never reaches them.
 */
#include "input/win_keymap.hpp"

#include <string>
#include <unordered_map>

namespace velmo::input {
namespace {

using Table = std::unordered_map<std::string_view, vkEntry>;

Table makeTable() {
  // Some names share a code: Prior and PageUp, Next and PageDown. Return and KP_Enter share one
  // code and differ only in the extended mark.
  Table t{
      {"Escape", {0x1B, false}},     {"Return", {0x0D, false}},     {"KP_Enter", {0x0D, true}},
      {"Tab", {0x09, false}},        {"BackSpace", {0x08, false}},  {"Insert", {0x2D, true}},
      {"Delete", {0x2E, true}},      {"Right", {0x27, true}},       {"Left", {0x25, true}},
      {"Down", {0x28, true}},        {"Up", {0x26, true}},          {"Prior", {0x21, true}},
      {"PageUp", {0x21, true}},      {"Next", {0x22, true}},        {"PageDown", {0x22, true}},
      {"Home", {0x24, true}},        {"End", {0x23, true}},         {"Space", {0x20, false}},
      {"LeftShift", {0xA0, false}},  {"RightShift", {0xA1, false}}, {"LeftControl", {0xA2, false}},
      {"RightControl", {0xA3, true}}, {"LeftAlt", {0xA4, false}},   {"RightAlt", {0xA5, true}},
      {"LeftSuper", {0x5B, true}},   {"RightSuper", {0x5C, true}},  {"Menu", {0x5D, true}},
      {"CapsLock", {0x14, false}},   {"Print", {0x2C, true}},       {"'", {0xDE, false}},
      {",", {0xBC, false}},          {"-", {0xBD, false}},          {".", {0xBE, false}},
      {"/", {0xBF, false}},          {";", {0xBA, false}},          {"=", {0xBB, false}},
      {"[", {0xDB, false}},          {"\\", {0xDC, false}},         {"]", {0xDD, false}},
      {"`", {0xC0, false}},          {"KP_Multiply", {0x6A, false}}, {"KP_Add", {0x6B, false}},
      {"KP_Subtract", {0x6D, false}}, {"KP_Decimal", {0x6E, false}}, {"KP_Divide", {0x6F, true}},
  };
  static const std::string functionKeys[12] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  // Counts up by the index, so F1 gets 0x70 and F12 gets 0x7B; none of them is extended.
  for (int i = 0; i < 12; ++i) t[functionKeys[i]] = {static_cast<std::uint16_t>(0x70 + i), false};
  static const std::string keypadDigits[10] = {"KP_0", "KP_1", "KP_2", "KP_3", "KP_4",
                                               "KP_5", "KP_6", "KP_7", "KP_8", "KP_9"};
  // KP_0 through KP_9 take 0x60 through 0x69.
  for (int i = 0; i < 10; ++i) t[keypadDigits[i]] = {static_cast<std::uint16_t>(0x60 + i), false};
  return t;
}

}  // namespace

std::optional<vkEntry> lookupVK(std::string_view name) {
  // Built on the first call only; C++ makes this static initialisation thread-safe.
  static const Table table = makeTable();
  if (auto it = table.find(name); it != table.end()) return it->second;
  if (name.size() != 1) return std::nullopt;
  const char c = name[0];
  // An upper-case letter or a digit is its own ASCII value, so "Q" gives 0x51.
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return vkEntry{static_cast<std::uint16_t>(c), false};
  // Lower case takes the upper-case code, so "q" also gives 0x51. Any other single character is
  // not a key unless the table lists it.
  if (c >= 'a' && c <= 'z') return vkEntry{static_cast<std::uint16_t>(c - 'a' + 'A'), false};
  return std::nullopt;
}

}  // namespace velmo::input
