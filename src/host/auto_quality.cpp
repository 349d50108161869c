/*
 * Steers JPEG quality and scale from how long each sent frame takes at the measured link rate.
 * afterFrame reacts to each frame, changing quality first and scale only at a quality limit; tick
 * runs every tick and can only raise the scale. Both share fullFrameBytes_, the estimated
 * full-frame cost, rescaled by pixel area whenever the scale changes.
 */
#include "host/auto_quality.hpp"

#include <algorithm>

namespace velmo::host {

namespace {

constexpr int kMinQuality = 30, kMaxQuality = 80;
constexpr int kMinScale = 50, kMaxScale = 100, kScaleStep = 25;

double seconds(AutoQuality::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Bytes follow pixel area, so going from 75 to 100 percent gives (100/75)^2, about 1.78.
double areaRatio(int toScale, int fromScale) {
  const double r = static_cast<double>(toScale) / fromScale;
  return r * r;
}

}  // namespace

AutoQuality::AutoQuality(int quality) : now_{std::clamp(quality, kMinQuality, kMaxQuality), kMaxScale} {}

void AutoQuality::afterFrame(std::uint64_t bytes, double share, double rate, Clock::time_point at) {
  if (rate <= 0 || bytes == 0) return;
  const double took = static_cast<double>(bytes) / rate;
  const double target = seconds(kTarget);
  const bool large = share >= kLargeShare;
  const bool slow = took > 1.25 * target;
  const bool fast = took < 0.5 * target && large;
  const bool roomForLarger = took < 0.35 * target && large;
  if (large) {
    fullFrameBytes_ = static_cast<double>(bytes) / share;
    lastLarge_ = at;
  }

  int q = now_.quality;
  int s = now_.scale;
  // Example: 200000 bytes at 1000000 bytes per second take 0.2 s, over twice the 0.07 s target, so
  // quality drops by 12.
  if (took > 2 * target) {
    q -= 12;
  } else if (slow) {
    q -= 4;
  } else if (fast) {
    q += 2;
  }
  if (q < kMinQuality) {
    q = kMinQuality;
    if (slow && s > kMinScale) s -= kScaleStep;
  } else if (q > kMaxQuality) {
    q = kMaxQuality;
    if (roomForLarger && s < kMaxScale) s += kScaleStep;
  }
  s = std::clamp(s, kMinScale, kMaxScale);
  if (s != now_.scale) fullFrameBytes_ *= areaRatio(s, now_.scale);
  now_ = {q, s};
}

void AutoQuality::tick(double rate, Clock::time_point at) {
  if (rate <= 0 || now_.scale >= kMaxScale || fullFrameBytes_ <= 0) return;
  if (!lastLarge_) return;
  // Calm counts from the later of the last large frame and the last step, so steps come at least
  // kCalmAfter apart.
  const auto calmSince = lastStep_ ? std::max(*lastLarge_, *lastStep_) : *lastLarge_;
  if (at - calmSince < kCalmAfter) return;
  lastStep_ = at;
  const int larger = now_.scale + kScaleStep;
  const double fullFrame = fullFrameBytes_ * areaRatio(larger, now_.scale);
  if (fullFrame / rate > seconds(kSharpenWithin)) return;
  fullFrameBytes_ = fullFrame;
  now_.scale = larger;
}

}  // namespace velmo::host
