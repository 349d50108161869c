#pragma once
// One capture tick's pictures for a viewer that announced further codings: the changed
// rectangles as still pictures (palette rectangles where allowed and few-coloured, JPEG tiles
// otherwise), the region in motion as video frames when the viewer decodes video, and, when that
// region stops moving, the region once more as still pictures at refresh quality, so what stays
// on the viewer's screen is exact (palette) or sharp (JPEG at high quality).
//
// One sequence of calls from the capture loop: not for several threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/image.hpp"
#include "coding/codings.hpp"
#include "coding/motion.hpp"
#include "coding/still.hpp"
#include "coding/video.hpp"
#include "util/error.hpp"

namespace velmo::coding {

struct FrameCoderSettings {
  Codings Use;
  int TileSize = 128;
  int JoinedTiles = 4;        // still rectangles joined left to right across at most this many tiles
  std::size_t MaxMessage = 0;  // the channel's largest message; pictures above it go tile by tile
  int RefreshQuality = 90;     // JPEG quality of the refresh after motion
  int BitrateKbps = 4000;      // the video's target until SetBitrate
};

class FrameCoder {
 public:
  explicit FrameCoder(FrameCoderSettings settings);

  void SetBitrate(int kbps) { video_.SetBitrate(kbps); }
  // The next video frame is a key frame (the viewer lost its stream, or asked for everything).
  void RequestKeyFrame() { video_.RequestKeyFrame(); }

  // Appends this tick's messages to `out`. `changed`: the tick's changed boxes, one per tile, as
  // Tiler::Diff gives them; `jpegQuality` for the still pictures; `captured`: the grab's time on
  // the monotonic clock. Fails only when a JPEG cannot be made (the caller sends the frame again
  // whole on the next tick, as it does today).
  util::Status Code(const capture::Image& frame, std::span<const capture::Rect> changed, int jpegQuality,
                    std::chrono::microseconds captured, std::vector<std::vector<std::uint8_t>>& out);

 private:
  util::Status still(const capture::Image& frame, std::span<const capture::Rect> rects, int quality,
                     std::vector<std::vector<std::uint8_t>>& out);
  util::Status stillWhole(const capture::Image& frame, const capture::Rect& area, int quality,
                          std::vector<std::vector<std::uint8_t>>& out);

  FrameCoderSettings s_;
  MotionTracker motion_;
  StillCoder still_;
  VideoEncoder video_;
};

}  // namespace velmo::coding
