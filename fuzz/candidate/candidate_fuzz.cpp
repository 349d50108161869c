// Candidate texts from the signalling server: whatever arrives, decoding must not fail
// loudly, and whatever decodes must survive encoding and decoding again unchanged (apart
// from the user name fragment, which we never send).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/candidate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto c = velmo::rtc::parseCandidate(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c) return 0;
  auto text = velmo::rtc::MarshalCandidate(*c);
  if (!text) return 0;  // not UTF-8: nothing is sent
  auto again = velmo::rtc::parseCandidate(*text);
  if (!again) std::abort();
  c->UsernameFragment.reset();
  if (!(*again == *c)) std::abort();
  return 0;
}
