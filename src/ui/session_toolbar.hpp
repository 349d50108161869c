#pragma once
// The small window shown while someone is connected to this computer: who it is, how the link
// runs, the permissions the local user can change at any time, file sending and the end of
// the session. Its own close button does nothing; the session's end closes it.

#include <QPointer>
#include <QString>

#include <memory>

#include "ui/session_controls.hpp"

class QLabel;
class QWidget;

namespace velmo::ui {

class sessionToolbar {
 public:
  explicit sessionToolbar(std::shared_ptr<SessionControls> session);
  ~sessionToolbar();
  sessionToolbar(const sessionToolbar&) = delete;
  sessionToolbar& operator=(const sessionToolbar&) = delete;

  void setLink(bool relayed, bool reconnecting);
  // Closes the window; later calls do nothing.
  void close();

  QWidget* window() const { return win_; }
  QString linkText() const;

 private:
  const std::shared_ptr<SessionControls> session_;
  QPointer<QWidget> win_;
  QPointer<QLabel> link_;
  bool closed_ = false;
};

// Shows the toolbar for a session that has just started.
std::unique_ptr<sessionToolbar> showToolbar(std::shared_ptr<SessionControls> session);

}  // namespace velmo::ui
