#pragma once
// JPEG encoding of frame tiles. The tile is read in place through the frame's pitch (no copy)
// and the JPEG bytes land in one output buffer that is reused for every tile.
//
// Every picture is a standalone baseline JPEG. A picture whose pixels are all grey is coded
// with one (luma) component; colour pictures carry chroma at half resolution both ways. Small
// pictures, where the tables outweigh the coded pixels, get Huffman tables made for them.

#include <cstdint>
#include <memory>
#include <span>

#include "capture/image.hpp"
#include "util/error.hpp"

namespace velmo::capture {

class TileEncoder {
 public:
  TileEncoder();
  ~TileEncoder();
  TileEncoder(const TileEncoder&) = delete;
  TileEncoder& operator=(const TileEncoder&) = delete;

  // The JPEG of the `tile` part of `frame` at `quality` (1 to 100). The bytes stay valid until
  // the next call.
  util::Result<std::span<const std::uint8_t>> Encode(const Image& frame, const Rect& tile, int quality);

 private:
  struct Compressor;

  std::unique_ptr<Compressor> jpeg_;
};

}  // namespace velmo::capture
