#pragma once

#include <cstdint>

namespace velmo::input {

struct Point {
  std::int64_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

}  // namespace velmo::input
