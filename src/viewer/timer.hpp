#pragma once
// A one-shot timer task for link recovery: the give-up timer and the re-checks of a link
// that went "disconnected".

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace velmo::viewer {

// Runs `fire` once on a thread of its own after `delay`, unless stopped first or `cancel`
// fires first. Destroying it stops it and waits for a `fire` under way, except when that very
// call destroys it (a timer whose action ends its owner), which then finishes on its own.
class Timer {
 public:
  Timer(std::chrono::steady_clock::duration delay, std::function<void()> fire, std::stop_token cancel = {});
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // True once the timer has fired or was stopped; such a timer can be dropped at no cost.
  bool finished() const { return finished_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
};

}  // namespace velmo::viewer
