#pragma once
// Starting an outgoing connection from the main window or the address book: a wait dialog
// over `parent` while the connection is made off the UI thread, then the remote window, or
// the error over `parent`. The wait dialog's "Отмена" (or Esc, or its close button) gives the
// attempt up: nothing more of it is shown. Returns at once; call on the UI thread.

#include <string>

#include "config/config.hpp"
#include "ui/remote_window.hpp"
#include "ui/viewer_target.hpp"

class QDialog;
class QWidget;

namespace velmo::ui {

// `id` without spaces; `password` may be empty (and is never sent to a browser page).
void openViewer(QWidget* parent, const config::Config& cfg, const std::string& id, const std::string& password,
                viewerTarget target);

// One attempt as openViewer makes it, with the connection made by `connect`.
struct viewerAttempt {
  QDialog* wait;
  remoteWindow* window;
};
viewerAttempt startViewer(QWidget* parent, const std::string& id, viewerTarget target, remoteWindow::ConnectFn connect);

}  // namespace velmo::ui
