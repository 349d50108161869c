#pragma once
// The automatic JPEG quality and scale of the capture loop, adapted to how much waits in the
// video channel's send buffer: quality moves first, within 30 to 80; the scale moves in
// steps of 25 between 50 and 100 only while quality sits at one of its limits.

#include <cstdint>

namespace velmo::host {

struct AutoQuality {
  int quality;
  int scale;  // percent

  bool operator==(const AutoQuality&) const = default;
};

inline constexpr std::uint64_t kVideoBacklogLimit = 3 * 1024 * 1024;  // above it nothing is captured

AutoQuality adaptAuto(AutoQuality now, std::uint64_t buffered);

}  // namespace velmo::host
