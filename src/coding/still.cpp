#include "coding/still.hpp"

#include "proto/coded_rect.hpp"
#include "proto/tile_codec.hpp"

namespace velmo::coding {

util::Result<std::vector<std::uint8_t>> StillCoder::Code(const capture::Image& frame, const capture::Rect& area,
                                                         int jpegQuality) {
  const int x = static_cast<int>(area.minX), y = static_cast<int>(area.minY);
  const int w = static_cast<int>(area.width()), h = static_cast<int>(area.height());
  if (palette_) {
    if (auto payload = paletteEncoder_.Encode(frame, area)) {
      const proto::Region at{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(w),
                             static_cast<std::uint16_t>(h)};
      return proto::EncodePaletteRect(at, *payload);
    }
  }
  auto jpeg = jpegEncoder_.Encode(frame, area, jpegQuality);
  if (!jpeg) return std::unexpected(jpeg.error());
  return proto::EncodeTile(x, y, w, h, *jpeg);
}

}  // namespace velmo::coding
