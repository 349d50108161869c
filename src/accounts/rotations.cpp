/*
 * Maps an old refresh-token hash to its replacement and an expiry. Expired entries are purged
 * whenever a new one is remembered, so the map holds roughly one grace period's rotations.
 */
#include "accounts/rotations.hpp"

namespace velmo::accounts {

void RecentRotations::Remember(const std::string& oldHash, const IssuedTokens& tokens, std::int64_t now) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [now](const auto& e) { return e.second.until <= now; });
  entries_[oldHash] = {tokens, now + grace_};
}

std::optional<IssuedTokens> RecentRotations::Replacement(const std::string& oldHash, std::int64_t now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(oldHash);
  // An entry past its time counts as absent, even before the next Remember purges it.
  if (it == entries_.end() || it->second.until <= now) return std::nullopt;
  return it->second.tokens;
}

}  // namespace velmo::accounts
