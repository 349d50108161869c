#pragma once
// Starting an outgoing connection from the main window or the address book: a wait dialog
// over `parent` while the connection is made off the UI thread, then the remote window, or
// the error over `parent`. Returns at once; call on the UI thread.

#include <string>

#include "config/config.hpp"
#include "ui/viewer_target.hpp"

class QWidget;

namespace velmo::ui {

// `id` without spaces; `password` may be empty (and is never sent to a browser page).
void openViewer(QWidget* parent, const config::Config& cfg, const std::string& id, const std::string& password,
                viewerTarget target);

}  // namespace velmo::ui
