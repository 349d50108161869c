#include "coding/frame_coder.hpp"

#include <algorithm>

#include "capture/runs.hpp"
#include "coding/region.hpp"
#include "proto/coded_rect.hpp"

namespace velmo::coding {
namespace {

// The boxes of `area`'s tiles, row by row, as the tiler gives changed tiles.
std::vector<capture::Rect> tilesOf(const capture::Rect& area, int tileSize) {
  std::vector<capture::Rect> out;
  for (std::int64_t y = area.minY; y < area.maxY;) {
    const std::int64_t bottom = std::min<std::int64_t>((y / tileSize + 1) * tileSize, area.maxY);
    for (const auto& piece : capture::splitAtTiles({area.minX, y, area.maxX, bottom}, tileSize)) out.push_back(piece);
    y = bottom;
  }
  return out;
}

}  // namespace

FrameCoder::FrameCoder(FrameCoderSettings settings)
    : s_(settings),
      motion_({.TileSize = settings.TileSize}),
      still_(settings.Use.Palette, settings.TileSize),
      video_({.Codec = settings.Use.Video.value_or(proto::VideoCodec::VP9), .BitrateKbps = settings.BitrateKbps}) {}

util::Status FrameCoder::stillWhole(const capture::Image& frame, const capture::Rect& area, int quality,
                                    std::vector<std::vector<std::uint8_t>>& out) {
  const std::size_t before = out.size();
  if (auto st = still_.Code(frame, area, quality, out); !st) return st;
  const bool fits = s_.MaxMessage == 0 || std::all_of(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(),
                                                      [&](const auto& m) { return m.size() <= s_.MaxMessage; });
  if (fits) return {};
  // Too large for one message: again tile by tile, each of which fits at any quality.
  out.resize(before);
  for (const auto& piece : capture::splitAtTiles(area, s_.TileSize)) {
    if (auto st = still_.Code(frame, piece, quality, out); !st) return st;
  }
  return {};
}

util::Status FrameCoder::still(const capture::Image& frame, std::span<const capture::Rect> rects, int quality,
                               std::vector<std::vector<std::uint8_t>>& out) {
  for (const auto& r : capture::joinNeighbours(rects, s_.TileSize, s_.JoinedTiles)) {
    if (auto st = stillWhole(frame, r, quality, out); !st) return st;
  }
  return {};
}

util::Status FrameCoder::Code(const capture::Image& frame, std::span<const capture::Rect> changed, int jpegQuality,
                              std::chrono::microseconds captured, std::vector<std::vector<std::uint8_t>>& out) {
  if (!s_.Use.Video) return still(frame, changed, jpegQuality, out);

  const MotionStep step = motion_.Next(changed, frame.width(), frame.height());
  if (auto st = still(frame, step.Still, jpegQuality, out); !st) return st;
  if (step.Refresh) {
    if (auto st = still(frame, tilesOf(*step.Refresh, s_.TileSize), s_.RefreshQuality, out); !st) return st;
  }
  if (!step.Video) return {};

  const auto start = std::chrono::steady_clock::now();
  auto encoded = video_.Encode(frame, *step.Video, captured);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const capture::Rect& r = *step.Video;
  if (encoded && (s_.MaxMessage == 0 || encoded->Bytes.size() + proto::VideoFrameHeaderSize <= s_.MaxMessage)) {
    out.push_back(proto::EncodeVideoFrame({*s_.Use.Video, encoded->Key, regionOf(r),
                                           static_cast<std::uint64_t>(captured.count()),
                                           static_cast<std::uint32_t>(took.count()), encoded->Bytes}));
    return {};
  }
  // A frame that cannot go (too large for a message, or the encoder failed): the viewer's stream
  // misses it, so the region goes as still pictures and the stream starts again with a key frame.
  video_.RequestKeyFrame();
  return still(frame, tilesOf(r, s_.TileSize), jpegQuality, out);
}

}  // namespace velmo::coding
