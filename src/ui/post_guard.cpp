#include "ui/post_guard.hpp"

#include "ui/ui_thread.hpp"

namespace velmo::ui {

std::shared_ptr<postGuard> postGuard::over(QObject* target) {
  auto guard = std::make_shared<postGuard>();
  guard->target_ = target;
  // `destroyed` comes before Qt drops the target's queued work, so nothing posted before the
  // cut outlives it and nothing is posted after.
  QObject::connect(target, &QObject::destroyed, [g = std::weak_ptr<postGuard>(guard)] {
    if (auto guard = g.lock()) {
      std::lock_guard lock(guard->mu_);
      guard->target_ = nullptr;
    }
  });
  return guard;
}

void postGuard::post(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (target_) postToUi(target_, std::move(work));
}

}  // namespace velmo::ui
