#pragma once
// Key names as Windows virtual-key codes. Plain data, so it builds and is tested everywhere.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::input {

struct vkEntry {
  std::uint16_t vk = 0;
  bool ext = false;  // an extended key, sent with the extended-key flag
  bool operator==(const vkEntry&) const = default;
};

// The table's 67 names first; then a single upper-case letter or digit is its own code and a
// single lower-case letter that of its upper-case form. Anything else is not a key.
std::optional<vkEntry> lookupVK(std::string_view name);

}  // namespace velmo::input
