#pragma once
// The automatic JPEG quality and scale of the capture loop, steered by how long each frame
// takes on the link at the measured rate: a frame should cross in about 100 ms, so that the
// picture stays a frame or two behind the screen at any link rate.
//
// Quality moves first, within 30 to 80: down by 4, or by 12 when a frame took over twice the
// target; up by 2 when a large frame crossed in under half of it. The scale moves in steps of
// 25 between 50 and 100 only while quality sits at one of its limits, up only when a large
// frame crossed in a third of the target: a step up changes a full frame's bytes by up to
// 2.25 times, so the frame after it is still inside the band between "too slow" and "fast",
// and the two settle instead of cycling. A screen that has stayed calm for a while gets its
// sharpness back: the scale rises one step when a full frame at the larger scale would still
// cross in half a second.
//
// Plain state; every call gets the time. Not thread-safe; the capture loop owns it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmo::host {

struct QualitySetting {
  int quality;
  int scale;  // percent

  bool operator==(const QualitySetting&) const = default;
};

class AutoQuality {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AutoQuality(int quality);

  QualitySetting setting() const { return now_; }

  // A frame of `bytes` carrying `share` (0 to 1) of the frame's pixels went out; the link
  // carries `rate` bytes per second (0: not measured yet, nothing changes).
  void afterFrame(std::uint64_t bytes, double share, double rate, Clock::time_point at);
  // Once per tick, frame or not.
  void tick(double rate, Clock::time_point at);

  static constexpr auto kTarget = std::chrono::milliseconds(70);
  // A frame carrying at least this share of the pixels says what full frames cost.
  static constexpr double kLargeShare = 0.25;
  static constexpr auto kCalmAfter = std::chrono::seconds(2);
  static constexpr auto kSharpenWithin = std::chrono::milliseconds(500);

 private:
  QualitySetting now_;
  std::optional<Clock::time_point> lastLarge_;
  std::optional<Clock::time_point> lastStep_;  // of the calm rule
  double fullFrameBytes_ = 0;                  // at the current setting, from the last large frame
};

}  // namespace velmo::host
