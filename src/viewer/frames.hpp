#pragma once
// What one message of the "video" channel does to the composed screen, apart from the
// connection that received it.

#include <cstdint>
#include <span>

#include "viewer/screen.hpp"
#include "viewer/tile_decoder.hpp"

namespace velmo::viewer {

enum class VideoOutcome {
  Ignored,   // empty, malformed, unknown kind, undecodable tile, or a frame end with no screen
  Drawn,     // a tile was drawn (an empty target rectangle draws nothing and also counts)
  Refresh,   // a tile came before any screen or reaches outside it: ask for a full frame
  FrameEnd,  // a frame ended and there is a screen to show
};

// Draws a tile message into `screen` (null before the first "screen" message); the rest of a
// frame-end message is not read.
VideoOutcome applyVideo(std::span<const std::uint8_t> message, Screen* screen, TileDecoder& decoder);

}  // namespace velmo::viewer
