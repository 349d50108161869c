#pragma once
// The coding package's failures and their texts, in one table.

#include <array>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velmo::coding {

enum class Fault { MalformedPalette, MalformedVideo, VideoWithoutKey, VideoSetup, VideoEncode };

inline constexpr std::array<std::string_view, 5> kFaultTexts = {
    "coding: malformed palette rectangle",
    "coding: malformed video frame",
    "coding: video frame without its key frame",
    "coding: video coder could not start",
    "coding: video frame could not be encoded",
};

// The fault's text, followed by the library's own words when there are some.
inline util::Error error(Fault f, std::string_view detail = {}) {
  std::string text(kFaultTexts[static_cast<std::size_t>(f)]);
  if (!detail.empty()) text.append(": ").append(detail);
  return util::Error(std::move(text));
}

}  // namespace velmo::coding
