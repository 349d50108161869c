/*
 * Converts ICE candidates between CandidateInit and their JSON text. Marshalling builds an ordered
 * object, so the keys keep a fixed order. Parsing reads each string member through optionalString,
 * which treats absent and null alike and rejects any other non-string, so a missing "candidate"
 * becomes empty text.
 */
#include "rtc/candidate.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace velmo::rtc {

std::optional<std::string> MarshalCandidate(const std::optional<CandidateInit>& candidate) {
  if (!candidate) return std::nullopt;
  nlohmann::ordered_json j;
  j["candidate"] = candidate->Candidate;
  j["sdpMid"] = candidate->SDPMid ? nlohmann::ordered_json(*candidate->SDPMid) : nullptr;
  j["sdpMLineIndex"] =
      candidate->SDPMLineIndex ? nlohmann::ordered_json(*candidate->SDPMLineIndex) : nullptr;
  // We never send a user name fragment: the one in the candidate line is enough.
  j["usernameFragment"] = nullptr;
  // dump throws when a string is not valid UTF-8; the catch turns that into nullopt.
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

namespace {

util::Result<std::optional<std::string>> optionalString(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return util::fail(std::string("rtc: candidate: \"") + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

util::Result<CandidateInit> parseCandidate(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return util::fail("rtc: candidate: invalid JSON");
  if (!j.is_object()) return util::fail("rtc: candidate: not a JSON object");

  CandidateInit c;
  auto candidate = optionalString(j, "candidate");
  if (!candidate) return util::fail(candidate.error());
  c.Candidate = candidate->value_or("");

  auto mid = optionalString(j, "sdpMid");
  if (!mid) return util::fail(mid.error());
  c.SDPMid = *mid;

  auto ufrag = optionalString(j, "usernameFragment");
  if (!ufrag) return util::fail(ufrag.error());
  c.UsernameFragment = *ufrag;

  if (auto it = j.find("sdpMLineIndex"); it != j.end() && !it->is_null()) {
    // An m-line index is a small unsigned number; anything else cannot name a section.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max()) {
      return util::fail("rtc: candidate: \"sdpMLineIndex\" is not an unsigned 16-bit number");
    }
    // The bound checked above keeps the value well within int.
    c.SDPMLineIndex = static_cast<int>(it->get<std::uint64_t>());
  }
  return c;
}

}  // namespace velmo::rtc
