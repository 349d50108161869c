/*
 * Places the remote screen inside the widget and converts points both ways between widget units
 * and remote pixels. fit takes the largest scale that keeps both dimensions inside the widget and
 * hands it to fixed. fixed centres the image on each axis that has room and pins it to zero on an
 * axis that overflows.
 */
#include "ui/screen_fit.hpp"

#include <algorithm>

namespace velmo::ui {

std::optional<screenFit> screenFit::fit(QSizeF widget, int remoteW, int remoteH) {
  if (remoteW <= 0 || remoteH <= 0 || widget.width() <= 0 || widget.height() <= 0) return std::nullopt;
  // For example, a 1000×600 widget showing 1920×1080 gets min(0.5208, 0.5556) = 0.5208, so the
  // image is 1000×562.5 with offsetY 18.75.
  const float scale = std::min(float(widget.width()) / float(remoteW), float(widget.height()) / float(remoteH));
  return fixed(widget, remoteW, remoteH, scale);
}

std::optional<screenFit> screenFit::fixed(QSizeF widget, int remoteW, int remoteH, float scale) {
  if (remoteW <= 0 || remoteH <= 0 || widget.width() <= 0 || widget.height() <= 0 || scale <= 0) return std::nullopt;
  const float offsetX = std::max(0.0f, (float(widget.width()) - float(remoteW) * scale) * 0.5f);
  const float offsetY = std::max(0.0f, (float(widget.height()) - float(remoteH) * scale) * 0.5f);
  return screenFit{scale, offsetX, offsetY, remoteW, remoteH};
}

QRectF screenFit::imageRect() const { return {offsetX, offsetY, remoteW * scale, remoteH * scale}; }

QPointF screenFit::toWidget(int x, int y) const { return {offsetX + x * scale, offsetY + y * scale}; }

// The cast truncates toward zero, and the clamp sends points in the bars to edge pixels; for
// example, a point left of the image gets x = 0.
QPoint screenFit::toRemote(QPointF p) const {
  const int x = static_cast<int>((float(p.x()) - offsetX) / scale);
  const int y = static_cast<int>((float(p.y()) - offsetY) / scale);
  return {std::clamp(x, 0, remoteW - 1), std::clamp(y, 0, remoteH - 1)};
}

}  // namespace velmo::ui
