#pragma once
// Another program's side of the Windows clipboard, for tests: a window of its own that owns
// what it puts there, and plain reads of single formats.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace velmo::test {

class OtherProgram {
 public:
  OtherProgram() : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
  ~OtherProgram() { DestroyWindow(window_); }

  // Replaces the clipboard's content with these entries.
  bool put(const std::vector<std::pair<UINT, std::vector<std::uint8_t>>>& entries) {
    if (!OpenClipboard(window_)) return false;
    bool ok = EmptyClipboard() != 0;
    for (const auto& [format, bytes] : entries) {
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
      GlobalUnlock(memory);
      if (!SetClipboardData(format, memory)) {
        GlobalFree(memory);
        ok = false;
      }
    }
    CloseClipboard();
    return ok;
  }

  std::vector<std::uint8_t> get(UINT format) {
    std::vector<std::uint8_t> out;
    if (!OpenClipboard(window_)) return out;
    if (HANDLE h = GetClipboardData(format)) {
      auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
      out.assign(p, p + GlobalSize(h));
      GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
  }

 private:
  HWND window_;
};

}  // namespace velmo::test
