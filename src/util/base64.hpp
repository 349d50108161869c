#pragma once
// Standard Base64 with "=" padding, as every binary value inside our JSON is written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::util {

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// Strict: nullopt for a wrong length, a character outside the alphabet, misplaced
// padding or white space.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace velmo::util
