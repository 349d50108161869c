/*
 * Codes a changed rectangle with the palette and JPEG encoders, appending one message per coded
 * piece to the caller's list. The whole area is tried as one palette first; failing that, it is
 * split at tile boundaries, and neighbouring pieces that fail are gathered into one rectangle for
 * a single JPEG. A JPEG error returns at once, possibly after some messages were appended.
 */
#include "coding/still.hpp"

#include "capture/runs.hpp"
#include "coding/region.hpp"
#include "proto/coded_rect.hpp"
#include "proto/tile_codec.hpp"

namespace velmo::coding {

bool StillCoder::palette(const capture::Image& frame, const capture::Rect& area,
                         std::vector<std::vector<std::uint8_t>>& out) {
  auto payload = paletteEncoder_.Encode(frame, area);
  if (!payload) return false;
  out.push_back(proto::EncodePaletteRect(regionOf(area), *payload));
  return true;
}

util::Status StillCoder::jpeg(const capture::Image& frame, const capture::Rect& area, int quality,
                              std::vector<std::vector<std::uint8_t>>& out) {
  auto bytes = jpegEncoder_.Encode(frame, area, quality);
  if (!bytes) return std::unexpected(bytes.error());
  out.push_back(proto::EncodeTile(static_cast<int>(area.minX), static_cast<int>(area.minY), static_cast<int>(area.width()),
                                  static_cast<int>(area.height()), *bytes));
  return {};
}

util::Status StillCoder::Code(const capture::Image& frame, const capture::Rect& area, int jpegQuality,
                              std::vector<std::vector<std::uint8_t>>& out) {
  if (!palette_) return jpeg(frame, area, jpegQuality, out);
  if (palette(frame, area, out)) return {};
  // Tile by tile: few-coloured tiles as palettes, each run of the others as one JPEG.
  const auto pieces = capture::splitAtTiles(area, tileSize_);
  // A single piece is the whole area, which already failed as a palette.
  if (pieces.size() == 1) return jpeg(frame, area, jpegQuality, out);
  capture::Rect run{};
  for (const auto& piece : pieces) {
    if (palette(frame, piece, out)) {
      if (!run.empty()) {
        // The palette went out first; the order of the pieces of one frame does not matter.
        if (auto s = jpeg(frame, run, jpegQuality, out); !s) return s;
        run = {};
      }
      continue;
    }
    // A run widens to the piece's right edge, keeping its own top and bottom.
    run = run.empty() ? piece : capture::Rect{run.minX, run.minY, piece.maxX, run.maxY};
  }
  if (!run.empty()) return jpeg(frame, run, jpegQuality, out);
  return {};
}

}  // namespace velmo::coding
