#pragma once
// What one message of the "video" channel does to the composed screen, apart from the
// connection that received it.

#include <cstdint>
#include <span>

#include "coding/coded_decoder.hpp"
#include "viewer/screen.hpp"
#include "viewer/tile_decoder.hpp"

namespace velmo::viewer {

enum class VideoOutcome {
  Ignored,   // empty, malformed, unknown kind, undecodable tile, or a frame end with no screen
  Drawn,     // a picture was drawn (an empty target rectangle draws nothing and also counts)
  Refresh,   // a tile came before any screen or reaches outside it, or a palette rectangle or
             // video frame could not be drawn: ask for a full frame (which restarts the video
             // stream with a key frame)
  FrameEnd,  // a frame ended and there is a screen to show
};

// The decoders of the pictures on "video"; their state lives as long as the connection.
struct VideoDecoders {
  TileDecoder Tiles;
  coding::CodedDecoder Coded;
};

// Draws a tile, palette rectangle or video frame message into `screen` (null before the first
// "screen" message); the rest of a frame-end message is not read.
VideoOutcome applyVideo(std::span<const std::uint8_t> message, Screen* screen, VideoDecoders& decoders);

}  // namespace velmo::viewer
