#pragma once
// Every message the interface shows in a dialog goes through this one small interface, so
// that tests can record what would have been shown instead of blocking in a modal box. The
// default shows window-modal message boxes that never start an event loop of their own.

#include <QString>

#include <functional>

class QWidget;

namespace velmo::ui {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // An information box with an OK button.
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // An error box titled "Ошибка".
  virtual void error(QWidget* parent, const QString& text) = 0;
  // A yes/no question; `answer` runs on the UI thread once the user chose (false when the box
  // was closed).
  virtual void confirm(QWidget* parent, const QString& title, const QString& text,
                       std::function<void(bool yes)> answer) = 0;
};

// The dialogs in use.
Dialogs& dialogs();
// Tests put a recorder in place; null brings the message boxes back.
void setDialogs(Dialogs* replacement);

}  // namespace velmo::ui
