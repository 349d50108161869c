#include "ui/key_names.hpp"

#include <QKeyEvent>

#include <span>
#include <utility>

namespace velmo::ui {
namespace {

// Set-1 positions of the keys that type characters, with their names on a US keyboard.
constexpr std::pair<int, const char*> kUsPositions[] = {
    {2, "1"},   {3, "2"},   {4, "3"},   {5, "4"},   {6, "5"},   {7, "6"},  {8, "7"},  {9, "8"},  {10, "9"},
    {11, "0"},  {12, "-"},  {13, "="},  {16, "Q"},  {17, "W"},  {18, "E"}, {19, "R"}, {20, "T"}, {21, "Y"},
    {22, "U"},  {23, "I"},  {24, "O"},  {25, "P"},  {26, "["},  {27, "]"}, {30, "A"}, {31, "S"}, {32, "D"},
    {33, "F"},  {34, "G"},  {35, "H"},  {36, "J"},  {37, "K"},  {38, "L"}, {39, ";"}, {40, "'"}, {41, "`"},
    {43, "\\"}, {44, "Z"},  {45, "X"},  {46, "C"},  {47, "V"},  {48, "B"}, {49, "N"}, {50, "M"}, {51, ","},
    {52, "."},  {53, "/"},  {57, "Space"},
};

// Positions of the modifiers; the same numbers on both platforms (see keyPosition).
constexpr std::pair<int, const char*> kModifierPositions[] = {
    {42, "LeftShift"}, {54, "RightShift"}, {29, "LeftControl"}, {97, "RightControl"},
    {56, "LeftAlt"},   {100, "RightAlt"},  {125, "LeftSuper"},  {126, "RightSuper"},
};

std::optional<std::string> lookup(std::span<const std::pair<int, const char*>> table, int position) {
  for (const auto& [p, name] : table)
    if (p == position) return name;
  return std::nullopt;
}

// The modifier a Qt key stands for when the scan code does not tell the side.
std::optional<std::string> modifierByQtKey(int key) {
  switch (key) {
    case Qt::Key_Shift: return "LeftShift";
    case Qt::Key_Control: return "LeftControl";
    case Qt::Key_Alt: return "LeftAlt";
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return "LeftSuper";
    case Qt::Key_Super_R: return "RightSuper";
    default: return std::nullopt;
  }
}

std::optional<std::string> namedByQtKey(int key, bool keypad) {
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return "F" + std::to_string(key - Qt::Key_F1 + 1);
  switch (key) {
    case Qt::Key_Escape: return "Escape";
    case Qt::Key_Return: return "Return";
    case Qt::Key_Enter: return keypad ? "KP_Enter" : "Return";
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return "Tab";  // Shift+Tab: Shift is already down on the host
    case Qt::Key_Backspace: return "BackSpace";
    case Qt::Key_Insert: return "Insert";
    case Qt::Key_Delete: return "Delete";
    case Qt::Key_Right: return "Right";
    case Qt::Key_Left: return "Left";
    case Qt::Key_Down: return "Down";
    case Qt::Key_Up: return "Up";
    case Qt::Key_PageUp: return "Prior";
    case Qt::Key_PageDown: return "Next";
    case Qt::Key_Home: return "Home";
    case Qt::Key_End: return "End";
    case Qt::Key_CapsLock: return "CapsLock";
    case Qt::Key_Print: return "Print";
    case Qt::Key_Menu: return "Menu";
    default: return std::nullopt;
  }
}

// Keypad keys that type a character when Num Lock is on.
std::optional<std::string> keypadName(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return "KP_" + std::to_string(key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Asterisk: return "KP_Multiply";
    case Qt::Key_Plus: return "KP_Add";
    case Qt::Key_Minus: return "KP_Subtract";
    case Qt::Key_Period:
    case Qt::Key_Comma: return "KP_Decimal";
    case Qt::Key_Slash: return "KP_Divide";
    default: return std::nullopt;
  }
}

// A chord name from the Qt key when the scan code is unknown: the ASCII keys, letters in
// upper case as Qt reports them.
std::string chordNameByQtKey(int key) {
  if (key == Qt::Key_Space) return "Space";
  if (key > 0x20 && key < 0x7F) return std::string(1, static_cast<char>(key));
  return {};
}

}  // namespace

std::optional<std::string> usPositionName(int position) { return lookup(kUsPositions, position); }

keyMeaning meaningOf(const QKeyEvent& event) {
  const int key = event.key();
  const int position = keyPosition(event.nativeScanCode());
  if (key == Qt::Key_AltGr || key == Qt::Key_Mode_switch) return {};

  if (auto fallback = modifierByQtKey(key)) {
    auto bySide = lookup(kModifierPositions, position);
    return {keyMeaning::Modifier, bySide ? *bySide : *fallback};
  }
  const bool keypad = event.modifiers() & Qt::KeypadModifier;
  if (keypad) {
    if (auto name = keypadName(key)) return {keyMeaning::Character, *name};
  }
  if (auto name = namedByQtKey(key, keypad)) return {keyMeaning::Named, *name};

  if (auto name = usPositionName(position)) return {keyMeaning::Character, *name};
  std::string byKey = chordNameByQtKey(key);
  if (!byKey.empty() || !printableText(event).isEmpty()) return {keyMeaning::Character, byKey};
  return {};
}

std::uint64_t physicalKeyOf(const QKeyEvent& event) {
  if (event.nativeScanCode() != 0) return event.nativeScanCode();
  // Events made by the program itself carry no scan code; the Qt key stands in.
  return (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(event.key());
}

QString printableText(const QKeyEvent& event) {
  const QString text = event.text();
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
  return text;
}

}  // namespace velmo::ui
