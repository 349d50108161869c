#include "winsession/bridge.hpp"

namespace velmo::winsession {

// There is no LocalSystem here; the caller runs its host directly, as it does on Windows when
// the bridge is unavailable.
std::optional<std::string> RunBridge(StopQueue&, const std::filesystem::path&, const std::vector<std::string>&) {
  return kNeedsLocalSystem;
}

}  // namespace velmo::winsession
