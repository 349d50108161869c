/*
 * Turns raw wheel deltas into whole steps per axis, negating x so that positive means right.
 */
#include "ui/wheel_steps.hpp"

namespace velmo::ui {

std::int64_t wheelSteps::take(int& gathered, int delta) {
  if (delta == 0) return 0;
  if ((gathered > 0 && delta < 0) || (gathered < 0 && delta > 0)) gathered = 0;
  gathered += delta;
  // For example, 250 gathered gives 2 steps and keeps 10, while -130 gives -1 and keeps -10.
  const int steps = gathered / kNotch;  // towards zero: the rest stays gathered
  gathered -= steps * kNotch;
  return steps;
}

wheelSteps::Steps wheelSteps::add(QPoint angleDelta) {
  return {.dx = -take(x_, angleDelta.x()), .dy = take(y_, angleDelta.y())};
}

}  // namespace velmo::ui
