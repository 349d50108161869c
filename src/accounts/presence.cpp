/*
 * Counts connections per ID; an ID is online while its count is positive and is removed once it
 * drops to zero or below.
 */
#include "accounts/presence.hpp"

namespace velmo::accounts {

void OnlineSet::SetOnline(const std::string& id, bool online) {
  std::lock_guard lock(mu_);
  int& count = holders_[id];
  count += online ? 1 : -1;
  if (count <= 0) holders_.erase(id);
}

bool OnlineSet::Online(const std::string& id) const {
  std::lock_guard lock(mu_);
  return holders_.contains(id);
}

}  // namespace velmo::accounts
