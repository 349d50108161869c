// Signalling messages as they arrive on the rendezvous WebSocket. Whatever the text, the
// decoder must not crash; and whatever it accepts must survive an encode/decode round trip
// unchanged, with the encoding itself stable (encoding the re-read record gives the same text).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/signal_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = velmo::proto::unmarshalSignal(text);
  if (!decoded) return 0;

  std::string encoded = velmo::proto::marshal(*decoded);
  auto again = velmo::proto::unmarshalSignal(encoded);
  if (!again) {
    std::fprintf(stderr, "encoded record does not decode: %s\n", encoded.c_str());
    std::abort();
  }
  if (!(*again == *decoded)) {
    std::fprintf(stderr, "round trip changed the record: %s -> %s\n", encoded.c_str(),
                 velmo::proto::marshal(*again).c_str());
    std::abort();
  }
  if (velmo::proto::marshal(*again) != encoded) {
    std::fprintf(stderr, "encoding is not stable: %s\n", encoded.c_str());
    std::abort();
  }
  return 0;
}
