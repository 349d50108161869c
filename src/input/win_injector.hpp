#pragma once
// The Windows injector: input as SendInput records. The system calls come in as two functions
// (a system metric and SendInput itself), so everything here is plain data and logic that
// builds and is tested on any platform; input_windows.cpp wires it to user32.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>

#include "input/injector.hpp"

namespace velmo::input {

// The INPUT record of SendInput on 64-bit Windows, 40 bytes.
struct winMouse {
  std::int32_t dx, dy;
  std::uint32_t mouseData, flags, time;
  std::uint64_t extraInfo;  // at offset 24 (record offset 32), after 4 bytes of alignment
};
struct winKeyboard {
  std::uint16_t vk, scan;
  std::uint32_t flags, time;
  std::uint64_t extraInfo;  // at offset 16 (record offset 24)
};
struct winInput {
  std::uint32_t type;  // 0 mouse, 1 keyboard
  union {
    winMouse mi;
    winKeyboard ki;
  };
};
static_assert(sizeof(winInput) == 40);
static_assert(offsetof(winInput, mi) == 8);
static_assert(offsetof(winMouse, dx) == 0 && offsetof(winMouse, dy) == 4 && offsetof(winMouse, mouseData) == 8 &&
              offsetof(winMouse, flags) == 12 && offsetof(winMouse, time) == 16 && offsetof(winMouse, extraInfo) == 24);
static_assert(offsetof(winKeyboard, vk) == 0 && offsetof(winKeyboard, scan) == 2 && offsetof(winKeyboard, flags) == 4 &&
              offsetof(winKeyboard, time) == 8 && offsetof(winKeyboard, extraInfo) == 16);

class winInjector final : public Injector {
 public:
  using Metric = std::function<int(int index)>;                    // GetSystemMetrics
  using Send = std::function<void(std::span<const winInput> records)>;  // SendInput, one call

  winInjector(Metric metric, Send send) : metric_(std::move(metric)), send_(std::move(send)) {}

  void Key(std::string_view name, bool down) override;
  void MouseButton(int button, bool down) override;
  void MouseMove(std::int64_t x, std::int64_t y) override;
  void ReleaseAll() override;
  void Text(std::string_view text) override;
  void Wheel(int dx, int dy) override;

 private:
  Metric metric_;
  Send send_;
  std::mutex mu_;  // guards the two sets; records are always sent outside it
  std::map<std::uint16_t, std::uint32_t> keysDown_;  // virtual-key code → key flags used to press it
  std::map<int, bool> buttonsDown_;
};

}  // namespace velmo::input
