#pragma once
// Counts sign-in attempts per key (a client address, an account) in a fixed window, so that
// guessing passwords is slow from one address and against one account.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmo::accounts {

class AttemptCounter {
 public:
  AttemptCounter(int max, std::int64_t windowSeconds) : max_(max), window_(windowSeconds) {}

  // True when the key has used up its attempts in the current window.
  bool Exhausted(const std::string& key, std::int64_t now);
  void Count(const std::string& key, std::int64_t now);
  void Forget(const std::string& key);

 private:
  struct Bucket {
    int count = 0;
    std::int64_t reset = 0;
  };
  void sweepLocked(std::int64_t now);

  const int max_;
  const std::int64_t window_;
  std::mutex mu_;  // guards buckets_ and nextSweep_
  std::unordered_map<std::string, Bucket> buckets_;
  std::int64_t nextSweep_ = 0;
};

}  // namespace velmo::accounts
