#include "host/auto_quality.hpp"

#include <algorithm>

namespace velmo::host {

namespace {
constexpr std::uint64_t kCongested = 1024 * 1024;
constexpr std::uint64_t kIdle = 96 * 1024;
}  // namespace

AutoQuality adaptAuto(AutoQuality now, std::uint64_t buffered) {
  int q = now.quality;
  int s = now.scale;
  if (buffered > kVideoBacklogLimit) {
    q -= 12;
  } else if (buffered > kCongested) {
    q -= 4;
  } else if (buffered < kIdle) {
    q += 2;
  }
  if (q < 30) {
    q = 30;
    if (buffered > kCongested && s > 50) s -= 25;
  } else if (q > 80) {
    q = 80;
    if (buffered < kIdle && s < 100) s += 25;
  }
  return {q, std::clamp(s, 50, 100)};
}

}  // namespace velmo::host
