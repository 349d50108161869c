#pragma once
// The written form of config.json: keys in a fixed order, two-blank indent, UTF-8 as is,
// no line break after the closing brace.

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace velmo::config {

std::string encode(const Config& c);

// Takes what it can: text that is not a JSON object gives an empty record, and a key whose
// value has the wrong type (or undecodable Base64) is skipped while the others are kept.
Config decode(std::string_view text);

}  // namespace velmo::config
