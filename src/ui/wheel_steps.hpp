#pragma once
// Wheel turns as whole steps. Qt reports 120 units per notch of a mouse wheel; touchpads and
// high-resolution wheels report many small deltas instead. Each axis keeps what has turned
// since its last step and sends a step whenever a whole notch has gathered, so a slow
// touchpad scroll is as far on the host as the same movement of a wheel. Turning back drops
// what had gathered in the other direction.

#include <QPoint>

#include <cstdint>

namespace velmo::ui {

class wheelSteps {
 public:
  static constexpr int kNotch = 120;

  struct Steps {
    std::int64_t dx = 0;  // positive: to the right
    std::int64_t dy = 0;  // positive: up, the wheel turned away from the user
  };
  // `angleDelta` as Qt gives it (positive x is a turn to the left).
  Steps add(QPoint angleDelta);

 private:
  static std::int64_t take(int& gathered, int delta);
  int x_ = 0;
  int y_ = 0;
};

}  // namespace velmo::ui
