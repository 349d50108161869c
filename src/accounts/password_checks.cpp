/*
 * Admits a check only while fewer than admitted_ are inside, waiting or running; an admitted check
 * then waits until fewer than atOnce_ run. With 1 and 2, a fourth concurrent caller gets nullopt.
 */
#include "accounts/password_checks.hpp"

#include "accounts/password.hpp"

namespace velmo::accounts {

std::optional<bool> PasswordChecks::Verify(const std::string& encodedHash, const std::string& password) {
  {
    std::unique_lock lock(mu_);
    if (inside_ >= admitted_) return std::nullopt;
    ++inside_;
    turn_.wait(lock, [this] { return running_ < atOnce_; });
    ++running_;
  }
  bool good = VerifyPassword(encodedHash, password);
  {
    std::lock_guard lock(mu_);
    --running_;
    --inside_;
  }
  // Notified after the lock is released, so the woken waiter can take mu_ at once.
  turn_.notify_one();
  return good;
}

}  // namespace velmo::accounts
