// "video" messages from the peer drawn into a composed screen: whatever the bytes, nothing is
// written outside the screen (the sanitizers watch), a refresh is asked for only for a
// tile, palette rectangle or video frame (the decoders in the viewer's own order, so a video
// stream's state carries from one input to the next), and a frame end is reported only for a
// frame-end message.
//
// The first two bytes choose the screen (none, or up to 255 × 255); the rest is the message.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/coded_rect.hpp"
#include "viewer/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::viewer::VideoOutcome;
  if (size < 2) return 0;
  static velmo::viewer::VideoDecoders decoders;
  auto screen = velmo::viewer::Screen::make(data[0], data[1]);
  std::span<const std::uint8_t> message(data + 2, size - 2);
  auto outcome = velmo::viewer::applyVideo(message, screen.get(), decoders);
  switch (outcome) {
    case VideoOutcome::FrameEnd:
      if (!screen || message.empty() || message[0] != 2) std::abort();
      break;
    case VideoOutcome::Refresh:
    case VideoOutcome::Drawn: {
      const bool tile = message.size() >= 13 && message[0] == 1;
      const bool coded = message[0] == velmo::proto::PaletteRectKind || message[0] == velmo::proto::VideoFrameKind;
      if (!tile && !coded) std::abort();
      // Only a picture that decoded is drawn, and only onto a screen.
      if (outcome == VideoOutcome::Drawn && (!screen || (coded && message.size() < velmo::proto::PaletteRectHeaderSize)))
        std::abort();
      break;
    }
    case VideoOutcome::Ignored: break;
  }
  return 0;
}
