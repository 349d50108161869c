#pragma once
// A thread of our own that runs posted work one item at a time, in the order posted.
//
// The WebRTC library calls its observers on its signaling thread, where nothing may block.
// Every event is therefore handed to one of these queues (one per peer connection, one per
// data channel), and our callers' handlers run here: they may send, create offers or close
// the connection without stalling or deadlocking the library.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmo::rtc {

class EventQueue {
 public:
  // A held queue accepts work but runs none until release(): a channel announced by the
  // remote side keeps its first messages until its handlers are installed.
  explicit EventQueue(std::string threadName, bool held = false);
  // Stops and joins; when the last owner lets go on the queue's own thread, the thread
  // is detached instead and ends after the item it is running.
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // False once stopped; the work is then dropped.
  bool post(std::function<void()> work);
  void release();
  // Drops pending work and refuses new work; the item running now finishes. Safe from
  // any thread, including the queue's own.
  void stop();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> items;
    bool held = false;
    bool stopped = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velmo::rtc
