#pragma once
// Clock readings of the viewer as plain numbers, so that they fit atomic cells.

#include <chrono>
#include <cstdint>

namespace velmo::viewer {

// Unix time in nanoseconds: what pings carry and pongs echo.
inline std::int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A clock that never steps back, for rate limits: a wall clock set back by a minute would
// otherwise hold back every pointer move and refresh for that minute.
inline std::int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::int64_t nanos(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace velmo::viewer
