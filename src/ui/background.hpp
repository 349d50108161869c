#pragma once
// One thread for the interface's calls that may block: answering a consent request ends in a
// send to the rendezvous server, a permission change sends on the control channel, and closing
// a session joins its tasks. The UI thread hands them here and goes on; they run one at a
// time in the order given, so two quick changes of the same permission arrive in order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmo::ui {

class Background {
 public:
  Background();
  // Runs what is still queued, then ends the thread.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Queues `job`; never blocks.
  void run(std::function<void()> job);

  // Blocks until every job queued so far has run (tests).
  void drain();

 private:
  void loop(std::stop_token stop);

  std::mutex mu_;  // guards jobs_ and busy_
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  std::jthread thread_;  // last: starts after the fields above exist
};

}  // namespace velmo::ui
