#include "rtc/event_queue.hpp"

#include "util/thread_name.hpp"

namespace velmo::rtc {

EventQueue::EventQueue(std::string threadName, bool held) : state_(std::make_shared<State>()) {
  state_->held = held;
  thread_ = std::thread([state = state_, name = std::move(threadName)] {
    util::nameThisThread(name);
    run(state);
  });
}

EventQueue::~EventQueue() {
  stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

bool EventQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return false;
    state_->items.push_back(std::move(work));
  }
  state_->cv.notify_one();
  return true;
}

void EventQueue::release() {
  {
    std::lock_guard lock(state_->mu);
    state_->held = false;
  }
  state_->cv.notify_one();
}

void EventQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    dropped.swap(state_->items);
  }
  state_->cv.notify_one();
  // The dropped work is destroyed here, outside the lock: it may own the last reference
  // to objects whose destructors post or stop queues themselves.
}

void EventQueue::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  for (;;) {
    state->cv.wait(lock, [&] { return state->stopped || (!state->held && !state->items.empty()); });
    if (state->stopped) return;
    auto work = std::move(state->items.front());
    state->items.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // release what the work captured before taking the lock again
    lock.lock();
  }
}

}  // namespace velmo::rtc
