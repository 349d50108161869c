#pragma once
// Log lines for refusals that strangers can cause at will (wrong passwords, too many
// attempts, oversize e-mails): each kind is written at most once per interval, with the
// number of its lines left out since, so that a flood of requests cannot flood the log.
// Safe to call from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <map>

namespace velmo::accounts {

class RefusalLog {
 public:
  explicit RefusalLog(std::int64_t intervalSeconds) : interval_(intervalSeconds) {}

  // Writes "[accounts] " + line unless a line of this kind was written less than an
  // interval before now.
  void write(std::string_view kind, const std::string& line, std::int64_t now);

 private:
  struct Kind {
    std::int64_t quietUntil = 0;
    std::int64_t leftOut = 0;
  };
  const std::int64_t interval_;
  std::mutex mu_;  // guards kinds_
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace velmo::accounts
