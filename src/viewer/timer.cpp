/*
 * Implements the one-shot timer as a jthread that waits on its own stop token, runs the action
 * unless stopped, then sets the shared finished flag.
 */
#include "viewer/timer.hpp"

#include <condition_variable>
#include <mutex>

namespace velmo::viewer {

Timer::Timer(std::chrono::steady_clock::duration delay, std::function<void()> fire, std::stop_token cancel) {
  thread_ = std::jthread([delay, fire = std::move(fire), finished = finished_](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so the wait ends only by timeout or stop, and a stop during the
    // wait skips the action.
    if (!cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested()) {
      lock.unlock();
      fire();
    }
    finished->store(true);
  });
  if (cancel.stop_possible()) {
    link_.emplace(cancel, [source = thread_.get_stop_source()]() mutable { source.request_stop(); });
  }
}

Timer::~Timer() {
  link_.reset();
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // When a timer is destroyed from its own action, joining would mean waiting on itself, so the
  // thread is detached instead.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace velmo::viewer
