#pragma once
// Which IDs are registered with this rendezvous server right now, as its presence notices
// say. A device that re-registers from a new connection is reported online by the new one
// and offline by the old one's end, in either order, so each ID keeps a count of the
// connections that hold it rather than a flag.

#include <mutex>
#include <string>
#include <unordered_map>

#include "signal/server.hpp"

namespace velmo::accounts {

class OnlineSet final : public signal::PresenceSink {
 public:
  void SetOnline(const std::string& id, bool online) override;
  bool Online(const std::string& id) const;

 private:
  mutable std::mutex mu_;  // guards holders_
  std::unordered_map<std::string, int> holders_;
};

}  // namespace velmo::accounts
