#include "ui/background.hpp"

namespace velmo::ui {

Background::Background() : thread_([this](std::stop_token stop) { loop(stop); }) {}

Background::~Background() {
  thread_.request_stop();
  thread_.join();
}

void Background::run(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void Background::drain() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void Background::loop(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      // A stop still lets the queued jobs run: a session close asked for just before the
      // application quit must happen.
      cv_.wait(lock, stop, [this] { return !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    job();
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_all();
  }
}

}  // namespace velmo::ui
