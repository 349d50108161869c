#pragma once
// The viewer's side of the further codings: a palette rectangle or video frame message turned
// into its picture and the place on the screen it goes, for the screen to draw like a tile.
//
// One thread at a time (the video stream's state lives here).

#include <cstdint>
#include <span>

#include "capture/image.hpp"
#include "coding/palette.hpp"
#include "coding/video.hpp"
#include "util/error.hpp"

namespace velmo::coding {

struct Drawing {
  const capture::Image* Picture;  // valid until the next call
  capture::Rect Target;
};

class CodedDecoder {
 public:
  // Fails for a message of another kind, a malformed one (proto's text), a payload that does not
  // decode (the coders' texts), or a region not inside the `screenWidth` × `screenHeight` screen.
  util::Result<Drawing> Decode(std::span<const std::uint8_t> message, int screenWidth, int screenHeight);

 private:
  PaletteDecoder palette_;
  VideoDecoder video_;
};

}  // namespace velmo::coding
