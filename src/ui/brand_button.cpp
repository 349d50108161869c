/*
 * Draws the brand button by hand on top of QAbstractButton, which still provides the click,
 * keyboard and focus behaviour. paintEvent paints the shape, a focus ring and the caption. Enter
 * and leave events set hovered_, which captionColor reads, and both size hints derive from the
 * bold caption font and the theme's padding.
 */
#include "ui/brand_button.hpp"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme.hpp"

namespace velmo::ui {

brandButton::brandButton(const QString& text, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent) {
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Qt delivers no click to a disabled button, so a disabled one never calls onTap.
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

QColor brandButton::captionColor() const {
  if (!isEnabled()) return color("disabled");
  return hovered_ ? QColor(Qt::black) : QColor(Qt::white);
}

QFont brandButton::captionFont() const {
  QFont f = font();
  f.setBold(true);
  return f;
}

QSize brandButton::minimumSizeHint() const {
  const int pad = *themeSize("padding");
  const QSize caption = QFontMetrics(captionFont()).size(Qt::TextSingleLine, text());
  // With a padding of 4 and a caption of 80×16, the hint is 104×32.
  return {caption.width() + 6 * pad, caption.height() + 4 * pad};
}

QSize brandButton::sizeHint() const { return minimumSizeHint(); }

void brandButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = *themeSize("inputRadius");
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  p.fillPath(shape, color("primary"));
  if (hasFocus()) {
    p.setPen(QPen(color("focus"), 3));
    // The rectangle is inset by half the 3-pixel pen, so the whole ring stays inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
  }
  p.setFont(captionFont());
  p.setPen(captionColor());
  p.drawText(rect(), Qt::AlignCenter, text());
}

void brandButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void brandButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void brandButton::changeEvent(QEvent* event) {
  // A font change alters the caption's size and so the size hint; an enabled change alters the
  // caption's colour.
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) {
    updateGeometry();
    update();
  }
  QAbstractButton::changeEvent(event);
}

}  // namespace velmo::ui
