#pragma once
// The program's own filled button for the main actions ("Подключиться", "Войти в аккаунт"):
// a rounded rectangle in the primary colour in every state, a bold centred caption that is
// white, black under the pointer, and grey when the button is disabled. It also takes the
// keyboard focus and answers Space like any button, with a focus ring, so that it can be
// reached without a mouse.

#include <QAbstractButton>

#include <functional>

namespace velmo::ui {

class brandButton : public QAbstractButton {
 public:
  explicit brandButton(const QString& text, std::function<void()> onTap = {}, QWidget* parent = nullptr);

  bool hovered() const { return hovered_; }
  // The caption's colour in the current state.
  QColor captionColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont captionFont() const;

  bool hovered_ = false;
};

}  // namespace velmo::ui
