// X11 key codes are the kernel's evdev codes plus 8; evdev numbers the main block as the PC
// set-1 scan codes do.

#include "ui/key_names.hpp"

namespace velmo::ui {

int keyPosition(std::uint32_t nativeScanCode) {
  if (nativeScanCode < 8 || nativeScanCode > 255 + 8) return 0;
  return static_cast<int>(nativeScanCode - 8);
}

}  // namespace velmo::ui
