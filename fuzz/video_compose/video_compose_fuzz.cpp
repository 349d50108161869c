// "video" messages from the peer drawn into a composed screen: whatever the bytes, nothing is
// written outside the screen (the sanitizers watch), a refresh is asked for only for a
// well-formed tile, and a frame end is reported only for a frame-end message.
//
// The first two bytes choose the screen (none, or up to 255 × 255); the rest is the message.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "viewer/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::viewer::VideoOutcome;
  if (size < 2) return 0;
  static velmo::viewer::TileDecoder decoder;
  auto screen = velmo::viewer::Screen::make(data[0], data[1]);
  std::span<const std::uint8_t> message(data + 2, size - 2);
  auto outcome = velmo::viewer::applyVideo(message, screen.get(), decoder);
  switch (outcome) {
    case VideoOutcome::FrameEnd:
      if (!screen || message.empty() || message[0] != 2) std::abort();
      break;
    case VideoOutcome::Refresh:
    case VideoOutcome::Drawn:
      if (message.size() < 13 || message[0] != 1) std::abort();
      break;
    case VideoOutcome::Ignored: break;
  }
  return 0;
}
