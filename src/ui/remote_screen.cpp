#include "ui/remote_screen.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

#include "ui/remote_control.hpp"
#include "ui/ui_text.hpp"
#include "viewer/screen.hpp"

namespace velmo::ui {
namespace {

const QColor kBars(0x1E, 0x23, 0x2B);
const QColor kMarker(255, 80, 80, 220);
constexpr qreal kMarkerSize = 8;

int buttonNumber(Qt::MouseButton b) {
  if (b == Qt::RightButton) return 1;
  if (b == Qt::MiddleButton) return 2;
  return 0;
}

}  // namespace

remoteScreen::remoteScreen(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(uiText("remoteWindow", "Удалённый экран"));
}

void remoteScreen::setConnection(std::shared_ptr<RemoteControl> conn) { conn_ = std::move(conn); }

void remoteScreen::updateFrame(std::shared_ptr<viewer::Screen> screen) {
  screen_ = std::move(screen);
  update();
}

void remoteScreen::setRemoteSize(int w, int h) {
  if (w == remoteW_ && h == remoteH_) return;
  remoteW_ = w;
  remoteH_ = h;
  if (actual_) updateGeometry();
  update();
}

void remoteScreen::setActualSize(bool on) {
  actual_ = on;
  updateGeometry();
  update();
}

QSize remoteScreen::sizeHint() const {
  if (!actual_ || remoteW_ <= 0 || remoteH_ <= 0) return QWidget::sizeHint();
  const qreal dpr = devicePixelRatioF();
  return {int(std::ceil(remoteW_ / dpr)), int(std::ceil(remoteH_ / dpr))};
}

std::optional<screenFit> remoteScreen::layoutParams() const {
  const QSizeF size = this->size();
  if (actual_) return screenFit::fixed(size, remoteW_, remoteH_, float(1.0 / devicePixelRatioF()));
  return screenFit::fit(size, remoteW_, remoteH_);
}

std::optional<QPoint> remoteScreen::remotePoint(QPointF widgetPoint) const {
  auto fit = layoutParams();
  if (!fit) return std::nullopt;
  return fit->toRemote(widgetPoint);
}

void remoteScreen::setRemoteCursor(int x, int y) {
  if (auto old = cursorRect()) update(old->toAlignedRect().adjusted(-1, -1, 1, 1));
  cursor_ = QPoint(x, y);
  if (auto now = cursorRect()) update(now->toAlignedRect().adjusted(-1, -1, 1, 1));
}

std::optional<QRectF> remoteScreen::cursorRect() const {
  auto fit = layoutParams();
  if (!fit || !cursor_) return std::nullopt;
  const QPointF c = fit->toWidget(cursor_->x(), cursor_->y());
  return QRectF(c.x() - kMarkerSize / 2, c.y() - kMarkerSize / 2, kMarkerSize, kMarkerSize);
}

void remoteScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  auto fit = layoutParams();
  if (!fit || !screen_) {
    p.fillRect(rect(), kBars);
    return;
  }
  const QRectF image = fit->imageRect();
  // The bars around the image; the image itself is opaque.
  QRegion bars(rect());
  bars -= image.toAlignedRect().adjusted(1, 1, -1, -1);
  for (const QRect& r : bars) p.fillRect(r, kBars);
  {
    const viewer::Screen::View view = screen_->read();
    if (actual_) {
      // One to one: the composed pixels themselves, no copy, copied pixel for pixel; RGBX so
      // that the alpha byte is not blended.
      const QImage pixels(view.data(), view.width(), view.height(), qsizetype(view.pitch()), QImage::Format_RGBX8888);
      p.drawImage(image, pixels);
    } else {
      p.drawImage(image.toAlignedRect().topLeft(), fitted(view, image));
    }
  }
  if (auto marker = cursorRect()) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kMarker);
    p.drawEllipse(*marker);
  }
}

const QImage& remoteScreen::fitted(const viewer::Screen::View& view, const QRectF& image) {
  // Scaled down, text stays readable only when the picture is filtered. Qt filters its own
  // RGB32 (bytes B, G, R, X) on a fast path and R, G, B, A bytes several times slower, so the
  // composed pixels are read as RGB32 (red and blue trade places) and scaled into a buffer the
  // size of the drawn picture, whose red and blue are swapped back: a pass over the smaller
  // picture instead of over the remote screen.
  const QRect aligned = image.toAlignedRect();
  const qreal dpr = devicePixelRatioF();
  const QSize device(int(std::ceil(aligned.width() * dpr)), int(std::ceil(aligned.height() * dpr)));
  if (fitted_.size() != device) fitted_ = QImage(device, QImage::Format_RGB32);
  fitted_.setDevicePixelRatio(dpr);
  // The bars' colour, swapped like the picture, where the picture covers a pixel only in part.
  fitted_.fill(QColor(kBars.blue(), kBars.green(), kBars.red()));
  const QImage pixels(view.data(), view.width(), view.height(), qsizetype(view.pitch()), QImage::Format_RGB32);
  QPainter scaler(&fitted_);
  scaler.setRenderHint(QPainter::SmoothPixmapTransform);
  scaler.drawImage(image.translated(-aligned.topLeft()), pixels);
  scaler.end();
  fitted_.rgbSwap();
  return fitted_;
}

void remoteScreen::button(QMouseEvent* event, bool down) {
  event->accept();
  auto at = remotePoint(event->position());
  if (!at || !conn_) return;
  conn_->MouseButton(buttonNumber(event->button()), down, at->x(), at->y());
}

void remoteScreen::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  button(event, true);
}

void remoteScreen::mouseReleaseEvent(QMouseEvent* event) { button(event, false); }

void remoteScreen::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  auto at = remotePoint(event->position());
  if (at && conn_) conn_->MouseMove(at->x(), at->y());
}

void remoteScreen::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!conn_) return;
  const wheelSteps::Steps s = wheel_.add(event->angleDelta());
  if (s.dx != 0 || s.dy != 0) conn_->Wheel(s.dx, s.dy);
}

bool remoteScreen::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Every key belongs to the host while the screen has the focus; no shortcut of this
      // window takes it.
      event->accept();
      return true;
    case QEvent::KeyPress:
      // Before QWidget::event, which would spend Tab and Shift+Tab on moving the focus.
      keyPressEvent(static_cast<QKeyEvent*>(event));
      return true;
    default: return QWidget::event(event);
  }
}

void remoteScreen::keyPressEvent(QKeyEvent* event) {
  event->accept();
  keys_.press(*event, conn_.get());
}

void remoteScreen::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  keys_.release(*event, conn_.get());
}

void remoteScreen::inputMethodEvent(QInputMethodEvent* event) {
  event->accept();
  keys_.commit(event->commitString(), conn_.get());
}

QVariant remoteScreen::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
      // Composition windows open at the host's pointer, or in the corner.
      if (auto r = cursorRect()) return r->toAlignedRect();
      return QRect(0, 0, 1, 1);
    }
    case Qt::ImHints: return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default: return QWidget::inputMethodQuery(query);
  }
}

void remoteScreen::releaseKeys() { keys_.releaseAll(conn_.get()); }

void remoteScreen::focusOutEvent(QFocusEvent* event) {
  releaseKeys();
  QWidget::focusOutEvent(event);
}

void remoteScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A move to a monitor with another scaling changes the device pixels: repaint, and in the
  // one-to-one mode take the new size.
  if (QWindow* w = window()->windowHandle(); w && !watchingScreen_) {
    watchingScreen_ = true;
    connect(w, &QWindow::screenChanged, this, [this] {
      updateGeometry();
      update();
    });
  }
}

}  // namespace velmo::ui
