/*
 * Provides a stoppable sleep and a one-shot Timer. The Timer's thread sleeps, runs fire unless
 * stopped, and then sets a shared finished flag. A cancel token is linked to that thread's stop
 * source.
 */
#include "util/timer.hpp"

#include <condition_variable>
#include <mutex>

namespace velmo::util {

bool sleepFor(std::chrono::steady_clock::duration delay, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so the wait ends only at the delay or on a stop request.
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

Timer::Timer(std::chrono::steady_clock::duration delay, std::function<void()> fire, std::stop_token cancel) {
  thread_ = std::jthread([delay, fire = std::move(fire), finished = finished_](std::stop_token stop) {
    if (sleepFor(delay, stop)) fire();
    finished->store(true);
  });
  if (cancel.stop_possible()) {
    link_.emplace(cancel, [source = thread_.get_stop_source()]() mutable { source.request_stop(); });
  }
}

void Timer::stop() {
  link_.reset();
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // When called from within fire on the timer's own thread, joining would mean joining itself. The
  // thread is therefore detached and finishes on its own.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace velmo::util
