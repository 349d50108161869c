#pragma once
// JPEG decoding of the host's tiles into one RGBA buffer that is reused for every tile.

#include <cstdint>
#include <span>

#include "capture/image.hpp"

namespace velmo::viewer {

class TileDecoder {
 public:
  TileDecoder();
  ~TileDecoder();
  TileDecoder(const TileDecoder&) = delete;
  TileDecoder& operator=(const TileDecoder&) = delete;

  // The decoded picture, valid until the next call; null when the bytes are not a JPEG image
  // that decodes without fault, or when the picture is wider than `maxWidth` or higher than
  // `maxHeight` (a tile is never larger than the screen it is drawn into, and a bogus header
  // must not make the decoder allocate gigabytes).
  const capture::Image* Decode(std::span<const std::uint8_t> jpeg, int maxWidth, int maxHeight);

 private:
  void* handle_;  // the TurboJPEG decompressor, null if it could not be made
  capture::Image out_;
};

}  // namespace velmo::viewer
