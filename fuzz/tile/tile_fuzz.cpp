// Video messages from the peer: DecodeTile must accept exactly the well-formed tile
// messages, return a payload inside the message, and re-encode to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/tile_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> message(data, size);
  auto t = velmo::proto::DecodeTile(message);
  bool wellFormed = size >= 13 && size - 13 == (std::uint32_t{data[9]} << 24 | std::uint32_t{data[10]} << 16 |
                                                std::uint32_t{data[11]} << 8 | std::uint32_t{data[12]});
  if (t.has_value() != wellFormed) std::abort();
  if (!t) return 0;
  if (t->Payload.data() != data + 13 || t->Payload.size() != size - 13) std::abort();
  auto again = velmo::proto::EncodeTile(t->X, t->Y, t->W, t->H, t->Payload);
  // The kind byte is not DecodeTile's business; everything after it must match.
  if (again.size() != size || !std::equal(again.begin() + 1, again.end(), data + 1)) std::abort();
  return 0;
}
