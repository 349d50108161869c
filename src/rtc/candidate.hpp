#pragma once
// ICE candidates as they travel in the "candidate" field of a signalling message: the JSON
// text of a candidate-initialisation object.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velmo::rtc {

struct CandidateInit {
  std::string Candidate;                    // "candidate:..." in SDP attribute form
  std::optional<std::string> SDPMid;        // null when absent
  std::optional<int> SDPMLineIndex;         // null when absent
  std::optional<std::string> UsernameFragment;

  bool operator==(const CandidateInit&) const = default;
};

// {"candidate":…,"sdpMid":…,"sdpMLineIndex":…,"usernameFragment":null} in that key order.
// No candidate (the end of gathering) gives nullopt, and so does a candidate that cannot be
// encoded (text that is not UTF-8); the caller then sends nothing.
std::optional<std::string> MarshalCandidate(const std::optional<CandidateInit>& candidate);

// Decodes the JSON text; wrong JSON or a member of the wrong type is an error. Missing
// members stay empty or null; "usernameFragment" is kept when present.
util::Result<CandidateInit> parseCandidate(std::string_view text);

}  // namespace velmo::rtc
