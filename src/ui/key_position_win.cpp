// Windows reports the set-1 scan code with 0x100 added for the extended (E0-prefixed) keys.
// The right-hand modifiers are extended keys; they get the numbers the kernel's evdev table
// gives them, so one position table serves both platforms.

#include "ui/key_names.hpp"

namespace velmo::ui {

int keyPosition(std::uint32_t nativeScanCode) {
  const std::uint32_t code = nativeScanCode & 0x1FF;
  if (code < 0x100) return static_cast<int>(code);
  switch (code & 0xFF) {
    case 0x1D: return 97;   // right Control
    case 0x38: return 100;  // right Alt
    case 0x5B: return 125;  // left Windows key
    case 0x5C: return 126;  // right Windows key
    default: return 0;
  }
}

}  // namespace velmo::ui
