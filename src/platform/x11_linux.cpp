/*
 * Installs the shared error handler once, on the first open, and keeps the handler it replaces.
 * ErrorTraps form a per-thread stack through outer_. handle walks that stack from the newest trap
 * to the first one that watches the failing display, and that trap records only its first error
 * code.
 */
#include <mutex>

#include "platform/x11.hpp"

namespace velmo::platform::x11 {
namespace {

XErrorHandler previousHandler = nullptr;
thread_local ErrorTrap* activeTrap = nullptr;

}  // namespace

Connection open() {
  static std::once_flag installed;
  std::call_once(installed, [] { previousHandler = XSetErrorHandler(&ErrorTrap::handle); });
  return Connection(XOpenDisplay(nullptr));
}

ErrorTrap::ErrorTrap(::Display* display) : display_(display), outer_(activeTrap) { activeTrap = this; }

ErrorTrap::~ErrorTrap() { activeTrap = outer_; }

int ErrorTrap::sync() {
  XSync(display_, False);
  return error_;
}

int ErrorTrap::handle(::Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = activeTrap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ != display) continue;
    if (trap->error_ == 0) trap->error_ = event->error_code;
    return 0;
  }
  return previousHandler ? previousHandler(display, event) : 0;
}

}  // namespace velmo::platform::x11
