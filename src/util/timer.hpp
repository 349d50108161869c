#pragma once
// Waiting with a way out: a sleep that a stop token cuts short, and a one-shot timer task.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace velmo::util {

// Sleeps for `delay`; false when the token fired first.
bool sleepFor(std::chrono::steady_clock::duration delay, std::stop_token stop);

// Runs `fire` once on a thread of its own after `delay`, unless stopped first or `cancel`
// fires first. Stopping (also by destruction) waits for a `fire` under way, except when it
// comes from that very call (a timer whose action ends its owner), which then finishes on its
// own.
class Timer {
 public:
  Timer(std::chrono::steady_clock::duration delay, std::function<void()> fire, std::stop_token cancel = {});
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void stop();

  // True once the timer has fired or was stopped; such a timer can be dropped at no cost.
  bool finished() const { return finished_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
};

}  // namespace velmo::util
