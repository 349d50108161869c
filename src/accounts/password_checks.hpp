#pragma once
// Password checks with a bound on the processor they may take: at most `atOnce` run at a
// time and `waiting` more wait for a turn; a check beyond that is refused at once, without
// any hashing. However many addresses a flood of sign-ins comes from, it costs at most
// `atOnce` cores and leaves the rest to signalling. Safe to call from any thread.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace velmo::accounts {

class PasswordChecks {
 public:
  PasswordChecks(int atOnce, int waiting) : atOnce_(atOnce), admitted_(atOnce + waiting) {}

  // Whether the password matches the hash; nullopt when too many checks are under way.
  std::optional<bool> Verify(const std::string& encodedHash, const std::string& password);

 private:
  const int atOnce_;
  const int admitted_;  // running and waiting
  std::mutex mu_;       // guards running_ and inside_
  std::condition_variable turn_;
  int running_ = 0;
  int inside_ = 0;
};

}  // namespace velmo::accounts
