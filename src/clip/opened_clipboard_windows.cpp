#include "clip/opened_clipboard_windows.hpp"

#include <chrono>
#include <thread>

namespace velmo::clip {
namespace {

constexpr int kOpenAttempts = 10;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(10);

}  // namespace

OpenedClipboard::OpenedClipboard()
    // A message-only window of the predefined STATIC class: nothing to register, never shown.
    : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {
  if (window_ == nullptr) return;
  for (int i = 0; i < kOpenAttempts && !open_; ++i) {
    if (i) std::this_thread::sleep_for(kOpenRetryDelay);
    open_ = OpenClipboard(window_) != 0;
  }
}

OpenedClipboard::~OpenedClipboard() {
  if (open_) CloseClipboard();
  // What was put on the clipboard stays there when its owner goes.
  if (window_ != nullptr) DestroyWindow(window_);
}

}  // namespace velmo::clip
