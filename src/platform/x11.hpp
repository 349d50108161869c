#pragma once
// X11 helpers shared by screen capture and input injection (Linux only).
//
// Xlib's default error handler ends the process, which is wrong for a request that may fail
// in normal operation (a screen read racing a monitor change). Connections opened here get a
// process-wide handler that hands errors to the ErrorTrap active on the calling thread and
// leaves every other error to the handler that was installed before.

#include <X11/Xlib.h>

#include <memory>

namespace velmo::platform::x11 {

struct DisplayCloser {
  void operator()(::Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<::Display, DisplayCloser>;

// A new connection to the server named by $DISPLAY; null when it cannot be reached.
Connection open();

// Catches the errors of requests this thread makes on one connection while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; returns the first error
  // code seen under this trap (0 when none).
  int sync();
  // The first error code seen so far, without waiting for the server.
  int error() const { return error_; }

 private:
  friend Connection open();
  static int handle(::Display* display, XErrorEvent* event);

  ::Display* display_;
  int error_ = 0;
  ErrorTrap* outer_;
};

}  // namespace velmo::platform::x11
