#pragma once
// A changed rectangle as one "video" message of the still codings: a palette rectangle when the
// viewer decodes them and the rectangle has at most 256 colours (text, interface: exact, and a
// tenth of JPEG's bytes), a JPEG tile otherwise (photographs).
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
  explicit StillCoder(bool palette) : palette_(palette) {}

  // The message for `area` of `frame`; JPEG at `jpegQuality` (1 to 100) when it is one.
  util::Result<std::vector<std::uint8_t>> Code(const capture::Image& frame, const capture::Rect& area, int jpegQuality);

 private:
  bool palette_;
  PaletteEncoder paletteEncoder_;
  capture::TileEncoder jpegEncoder_;
};

}  // namespace velmo::coding
