/*
 * Keeps, per kind, the time until which lines are held back and how many were held back; the log
 * call itself runs outside the mutex.
 */
#include "accounts/refusal_log.hpp"

#include "util/log.hpp"

namespace velmo::accounts {

void RefusalLog::write(std::string_view kind, const std::string& line, std::int64_t now) {
  std::int64_t leftOut = 0;
  {
    std::lock_guard lock(mu_);
    auto it = kinds_.find(kind);
    if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Kind{}).first;
    Kind& k = it->second;
    if (now < k.quietUntil) {
      ++k.leftOut;
      return;
    }
    leftOut = k.leftOut;
    // Starts a new quiet interval and resets the count. With interval 60 and now 1000, lines of
    // this kind until 1059 are only counted.
    k = {now + interval_, 0};
  }
  if (leftOut == 0) util::logf("[accounts] {}", line);
  else util::logf("[accounts] {} (и ещё {} таких с прошлой записи)", line, leftOut);
}

}  // namespace velmo::accounts
