#pragma once
// Where the remote screen is drawn inside the widget, and the mapping between widget points
// and remote pixels. Drawing and pointer mapping both use this one computation, so the
// pixel under the pointer is the pixel the host receives.

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace velmo::ui {

struct screenFit {
  float scale = 0;    // widget units per remote pixel
  float offsetX = 0;  // the empty bar left of the image
  float offsetY = 0;  // the empty bar above it
  int remoteW = 0;
  int remoteH = 0;

  // The remote screen scaled to fit `widget`, centred, aspect kept; none while either size
  // is not positive.
  static std::optional<screenFit> fit(QSizeF widget, int remoteW, int remoteH);
  // The remote screen at a fixed scale, centred when smaller than the widget, else from the
  // top-left corner.
  static std::optional<screenFit> fixed(QSizeF widget, int remoteW, int remoteH, float scale);

  QRectF imageRect() const;
  QPointF toWidget(int x, int y) const;
  // The remote pixel under a widget point; points in the bars go to the nearest edge pixel.
  QPoint toRemote(QPointF p) const;
};

}  // namespace velmo::ui
