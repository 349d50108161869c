#pragma once
// Waiting with a way out: a sleep that a stop token cuts short, and a one-shot timer task.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace velmo::host {

// Sleeps for `delay`; false when the token fired first.
bool sleepFor(std::chrono::steady_clock::duration delay, std::stop_token stop);

// Runs `fire` once on a task of its own after `delay`, unless stopped first or `cancel`
// fires first. Stopping waits for a `fire` under way, except when it is called from that very
// call (a timer whose action ends its owner), which then finishes on its own.
class Timer {
 public:
  Timer(std::chrono::steady_clock::duration delay, std::function<void()> fire, std::stop_token cancel = {});
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void stop();

 private:
  std::jthread thread_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> link_;
};

}  // namespace velmo::host
