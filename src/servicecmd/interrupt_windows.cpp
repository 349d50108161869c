// The console calls its control handlers on a thread it creates for the purpose, so the
// handler can make the call itself.

#include <windows.h>

#include <mutex>

#include "servicecmd/interrupt.hpp"

namespace velmo::servicecmd {
namespace {

std::mutex mu;
std::function<void()>* pending = nullptr;  // the active watch's call, until it has been made

BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(mu);
  if (pending != nullptr) {
    (*pending)();
    pending = nullptr;  // later interrupts are swallowed
  }
  return TRUE;
}

}  // namespace

struct InterruptWatch::State {
  std::function<void()> onInterrupt;
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : state_(std::make_unique<State>()) {
  state_->onInterrupt = std::move(onInterrupt);
  {
    std::lock_guard lock(mu);
    pending = &state_->onInterrupt;
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  std::lock_guard lock(mu);  // a call in progress finishes before the watch goes away
  pending = nullptr;
}

}  // namespace velmo::servicecmd
