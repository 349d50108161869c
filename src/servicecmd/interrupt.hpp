#pragma once
// Turning the console interrupt (Ctrl+C; on Linux also the SIGTERM that service managers
// send) into a call, instead of the process being killed on the spot.

#include <functional>
#include <memory>

namespace velmo::servicecmd {

class InterruptWatch {
 public:
  // From now until destruction, the first interrupt calls onInterrupt once, on a thread of
  // the watch's own; later ones are swallowed. One watch at a time per process.
  explicit InterruptWatch(std::function<void()> onInterrupt);
  // Gives the interrupts back to their previous handling.
  ~InterruptWatch();

  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmo::servicecmd
