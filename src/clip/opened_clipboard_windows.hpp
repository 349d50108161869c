#pragma once
// The Windows clipboard opened by the calling thread for one read or write, shared by the
// clipboard and the file lists. It is opened for a hidden window of the thread rather than for
// no window: EmptyClipboard makes the opening window the owner of what follows, and with no
// window there is no owner, which SetClipboardData is documented to refuse.

#include <windows.h>

namespace velmo::clip {

class OpenedClipboard {
 public:
  // Another program may hold the clipboard for a moment: tries for about a tenth of a second.
  OpenedClipboard();
  ~OpenedClipboard();
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;

  explicit operator bool() const { return open_; }

 private:
  HWND window_ = nullptr;
  bool open_ = false;
};

}  // namespace velmo::clip
