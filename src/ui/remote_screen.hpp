#pragma once
// The widget in the middle of the remote window: the host's screen, drawn straight from the
// connection's composed image under its lock, letterboxed into the widget and smoothly
// scaled (or one remote pixel per device pixel), with a marker where the host's pointer is; and the user's mouse,
// wheel and keyboard turned into input for the host in remote-screen pixels.

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/key_forwarder.hpp"
#include "ui/screen_fit.hpp"
#include "ui/wheel_steps.hpp"

#include "viewer/screen.hpp"

namespace velmo::ui {

class RemoteControl;

class remoteScreen : public QWidget {
 public:
  explicit remoteScreen(QWidget* parent = nullptr);

  // Input goes to `conn` from now on; null stops it.
  void setConnection(std::shared_ptr<RemoteControl> conn);
  // Shows this screen (the composed image; the same object every frame) from the next paint.
  void updateFrame(std::shared_ptr<viewer::Screen> screen);
  void setRemoteSize(int w, int h);
  // Moves the host's pointer marker to remote pixel (x, y).
  void setRemoteCursor(int x, int y);
  // One remote pixel per device pixel instead of the fit; the widget then asks for the
  // remote screen's size and is meant to sit in a scroll area.
  void setActualSize(bool on);
  bool actualSize() const { return actual_; }

  std::optional<screenFit> layoutParams() const;
  // The marker's rectangle, when it is shown.
  std::optional<QRectF> cursorRect() const;
  // Lets go of every key still held on the host (focus lost, window closing).
  void releaseKeys();
  const keyForwarder& keys() const { return keys_; }

  QSize sizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<QPoint> remotePoint(QPointF widgetPoint) const;
  // The picture scaled smoothly into `image` (widget units), in a buffer kept from paint to
  // paint.
  const QImage& fitted(const viewer::Screen::View& view, const QRectF& image);
  void button(QMouseEvent* event, bool down);

  std::shared_ptr<RemoteControl> conn_;
  std::shared_ptr<viewer::Screen> screen_;
  int remoteW_ = 0;
  int remoteH_ = 0;
  std::optional<QPoint> cursor_;
  bool actual_ = false;
  keyForwarder keys_;
  wheelSteps wheel_;
  bool watchingScreen_ = false;
  QImage fitted_;
};

}  // namespace velmo::ui
