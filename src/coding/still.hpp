#pragma once
// A changed rectangle as "video" messages of the still codings: palette rectangles where the
// viewer decodes them and the pixels have at most 256 colours (text, interface: exact, and a
// tenth of JPEG's bytes), JPEG tiles otherwise (photographs). A strip of several tiles with too
// many colours is looked at tile by tile, so a text tile beside a photograph stays exact; the
// photograph's neighbouring tiles go on as one JPEG.
//
// One thread at a time: the coders' buffers are reused from call to call.

#include <cstdint>
#include <vector>

#include "capture/image.hpp"
#include "capture/jpeg.hpp"
#include "coding/palette.hpp"
#include "util/error.hpp"

namespace velmo::coding {

class StillCoder {
 public:
  StillCoder(bool palette, int tileSize) : palette_(palette), tileSize_(tileSize) {}

  // Appends the messages for `area` of `frame` to `out`: JPEG at `jpegQuality` (1 to 100) where
  // JPEG it is. With the palette coding off, exactly one JPEG tile.
  util::Status Code(const capture::Image& frame, const capture::Rect& area, int jpegQuality,
                    std::vector<std::vector<std::uint8_t>>& out);

 private:
  bool palette(const capture::Image& frame, const capture::Rect& area, std::vector<std::vector<std::uint8_t>>& out);
  util::Status jpeg(const capture::Image& frame, const capture::Rect& area, int quality,
                    std::vector<std::vector<std::uint8_t>>& out);

  bool palette_;
  int tileSize_;
  PaletteEncoder paletteEncoder_;
  capture::TileEncoder jpegEncoder_;
};

}  // namespace velmo::coding
