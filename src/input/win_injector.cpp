#include "input/win_injector.hpp"

#include <vector>

#include "input/utf8.hpp"
#include "input/win_keymap.hpp"

namespace velmo::input {
namespace {

constexpr std::uint32_t kMouse = 0;
constexpr std::uint32_t kKeyboard = 1;

constexpr std::uint32_t kMouseMoveAbsoluteVirtual = 0x0001 | 0x8000 | 0x4000;  // move, absolute, virtual desktop
constexpr std::uint32_t kMouseWheel = 0x0800;
constexpr std::uint32_t kMouseHWheel = 0x1000;
constexpr int kWheelDelta = 120;  // one notch

constexpr std::uint32_t kKeyExtended = 0x0001;
constexpr std::uint32_t kKeyUp = 0x0002;
constexpr std::uint32_t kKeyUnicode = 0x0004;

// The virtual-screen metrics: left, top, width and height of the whole virtual desktop.
constexpr int kVirtualLeft = 76, kVirtualTop = 77, kVirtualWidth = 78, kVirtualHeight = 79;

winInput mouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
  winInput in{};
  in.type = kMouse;
  in.mi = winMouse{dx, dy, data, flags, 0, 0};
  return in;
}

winInput keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  winInput in{};
  in.type = kKeyboard;
  in.ki = winKeyboard{vk, scan, flags, 0, 0};
  return in;
}

// Press and release flags of buttons 0 (left), 1 (right), 2 (middle).
constexpr std::uint32_t kButtonDown[3] = {0x0002, 0x0008, 0x0020};
constexpr std::uint32_t kButtonUp[3] = {0x0004, 0x0010, 0x0040};

// Wrapping 32-bit difference, as the system's own coordinate arithmetic does.
std::int32_t minus32(std::int64_t a, std::int64_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

void winInjector::MouseMove(std::int64_t x, std::int64_t y) {
  const int left = metric_(kVirtualLeft), top = metric_(kVirtualTop);
  const int width = metric_(kVirtualWidth), height = metric_(kVirtualHeight);
  if (width <= 1 || height <= 1) return;
  // Absolute moves are in 0..65535 across the whole virtual desktop.
  const std::int64_t dx = std::int64_t{minus32(x, left)} * 65535 / (width - 1);
  const std::int64_t dy = std::int64_t{minus32(y, top)} * 65535 / (height - 1);
  const winInput record = mouse(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), 0, kMouseMoveAbsoluteVirtual);
  send_(std::span(&record, 1));
}

void winInjector::MouseButton(int button, bool down) {
  if (button < 0 || button > 2) return;
  {
    std::scoped_lock lock(mu_);
    if (down)
      buttonsDown_[button] = true;
    else
      buttonsDown_.erase(button);
  }
  const winInput record = mouse(0, 0, 0, down ? kButtonDown[button] : kButtonUp[button]);
  send_(std::span(&record, 1));
}

void winInjector::Wheel(int dx, int dy) {
  std::vector<winInput> records;
  // The product is taken in 64 bits and wraps into the 32-bit field, as the system reads it.
  if (dy != 0) records.push_back(mouse(0, 0, static_cast<std::uint32_t>(std::int64_t{dy} * kWheelDelta), kMouseWheel));
  if (dx != 0) records.push_back(mouse(0, 0, static_cast<std::uint32_t>(std::int64_t{dx} * kWheelDelta), kMouseHWheel));
  if (!records.empty()) send_(records);
}

void winInjector::Key(std::string_view name, bool down) {
  const std::optional<vkEntry> entry = lookupVK(name);
  if (!entry) return;
  const std::uint32_t flags = entry->ext ? kKeyExtended : 0;
  {
    std::scoped_lock lock(mu_);
    if (down)
      keysDown_[entry->vk] = flags;
    else
      keysDown_.erase(entry->vk);
  }
  const winInput record = keyboard(entry->vk, 0, flags | (down ? 0 : kKeyUp));
  send_(std::span(&record, 1));
}

void winInjector::Text(std::string_view text) {
  // Each UTF-16 unit goes as the "scan code" of a Unicode key press and release; characters
  // beyond the basic plane become two units. One call keeps other input from slipping between.
  std::vector<winInput> records;
  for (char32_t cp : decodeUtf8(text)) {
    char16_t units[2];
    int count = 1;
    if (cp >= 0x10000) {
      units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<char16_t>(cp);
    }
    for (int i = 0; i < count; ++i) {
      records.push_back(keyboard(0, units[i], kKeyUnicode));
      records.push_back(keyboard(0, units[i], kKeyUnicode | kKeyUp));
    }
  }
  if (!records.empty()) send_(records);
}

void winInjector::ReleaseAll() {
  std::vector<winInput> records;
  {
    std::scoped_lock lock(mu_);
    for (const auto& [vk, flags] : keysDown_) records.push_back(keyboard(vk, 0, flags | kKeyUp));
    for (const auto& [button, held] : buttonsDown_) records.push_back(mouse(0, 0, 0, kButtonUp[button]));
    keysDown_.clear();
    buttonsDown_.clear();
  }
  if (!records.empty()) send_(records);
}

}  // namespace velmo::input
