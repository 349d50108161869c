/*
 * An in-memory TokenStore and a hand-moved clock for login tests. One mutex guards the optional
 * token and the reachable flag. Get, Set and Delete check the flag first, so an unreachable store
 * fails every call and leaves the token as it was. token(), put() and setReachable() let a test
 * read, seed or cut off the store directly, skipping both the reachability check and the size
 * limit.
 */
#pragma once
// A token store in memory with the system store's size limit; it can be made unreachable.

#include <mutex>
#include <optional>

#include "login/token_store.hpp"

namespace velmo::test {

class MemoryTokenStore final : public login::TokenStore {
 public:
  util::Result<std::string> Get() override {
    std::lock_guard lock(mu_);
    if (!reachable_) return util::fail("хранилище недоступно");
    if (!token_) return util::fail("нет записи");
    return *token_;
  }
  util::Status Set(const std::string& token) override {
    std::lock_guard lock(mu_);
    if (!reachable_) return util::fail("хранилище недоступно");
    // A token of exactly kMaxStoredToken bytes is kept. Only a longer one fails, and the token
    // already held stays.
    if (token.size() > login::kMaxStoredToken) return util::fail("слишком длинный");
    token_ = token;
    return {};
  }
  util::Status Delete() override {
    std::lock_guard lock(mu_);
    if (!reachable_) return util::fail("хранилище недоступно");
    token_.reset();
    return {};
  }

  std::optional<std::string> token() {
    std::lock_guard lock(mu_);
    return token_;
  }
  void put(std::string t) {
    std::lock_guard lock(mu_);
    token_ = std::move(t);
  }
  void setReachable(bool r) {
    std::lock_guard lock(mu_);
    reachable_ = r;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> token_;
  bool reachable_ = true;
};

// A clock the test moves by hand.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::seconds(offset_.load()); }
  void advance(std::chrono::seconds by) { offset_ += by.count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_{0};
};

}  // namespace velmo::test
