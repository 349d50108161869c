// Control and input messages from the peer: whatever arrives, decoding must not fail
// loudly, and a decoded message must encode and decode back to itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/channel_msg.hpp"

namespace {

template <class Decode>
void roundTrip(std::string_view text, Decode decode) {
  auto m = decode(text);
  if (!m) return;
  // The reader takes only valid UTF-8, so every text survives the trip unchanged.
  auto again = decode(velmo::proto::marshal(*m));
  if (!again || !(*again == *m)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip(text, [](std::string_view t) { return velmo::proto::unmarshalCtl(t); });
  roundTrip(text, [](std::string_view t) { return velmo::proto::unmarshalInput(t); });
  return 0;
}
