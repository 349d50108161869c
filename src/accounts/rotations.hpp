#pragma once
// The token pairs that replaced refresh tokens a moment ago. A client whose refresh answer
// was lost on the way presents the old refresh token again; within the grace period it gets
// the same new pair instead of being taken for a thief. Kept in memory only, for seconds.
// Safe to call from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmo::accounts {

struct IssuedTokens {
  std::string access;
  std::string refresh;
  std::int64_t accessExpires = 0;  // Unix seconds
};

class RecentRotations {
 public:
  explicit RecentRotations(std::int64_t graceSeconds) : grace_(graceSeconds) {}

  // The refresh token with this hash was just replaced by `tokens`.
  void Remember(const std::string& oldHash, const IssuedTokens& tokens, std::int64_t now);
  // What replaced it, while the grace period lasts.
  std::optional<IssuedTokens> Replacement(const std::string& oldHash, std::int64_t now);

 private:
  struct Entry {
    IssuedTokens tokens;
    std::int64_t until = 0;
  };
  const std::int64_t grace_;
  std::mutex mu_;  // guards entries_
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace velmo::accounts
