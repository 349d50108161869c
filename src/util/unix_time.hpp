#pragma once
// The wall clock in whole seconds since 1970, as registration proofs and tokens carry it.

#include <chrono>
#include <cstdint>

namespace velmo::util {

inline std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace velmo::util
