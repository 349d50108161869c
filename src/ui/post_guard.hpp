#pragma once
// Posting to a window from threads that may outlive it. The guard is shared with those
// threads; once the window is gone, posts go nowhere instead of to a dead object.

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace velmo::ui {

class postGuard {
 public:
  // Made on the UI thread; cut by itself when `target` is destroyed.
  static std::shared_ptr<postGuard> over(QObject* target);

  // Runs `work` on the UI thread, in order, if the target still exists; any thread.
  void post(std::function<void()> work);

 private:
  std::mutex mu_;  // guards target_
  QObject* target_ = nullptr;
};

}  // namespace velmo::ui
