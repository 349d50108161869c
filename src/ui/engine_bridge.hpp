#pragma once
// Connects the host engine's callbacks to the interface. Each callback arrives on whatever
// thread drives the engine (its own task, a session's task, or the UI thread when the user's
// answer or the toolbar runs engine code) and is posted to the UI thread, where the posts run
// in order: a session's toolbar always opens before the same session's end closes it.

#include <memory>

#include "ui/session_toolbar.hpp"

namespace velmo::host {
class Engine;
}

namespace velmo::ui {

class Background;
class mainWindow;

class EngineBridge {
 public:
  EngineBridge(mainWindow& window, Background& worker) : window_(window), worker_(worker) {}

  // Sets the engine's callbacks; call before the engine runs.
  void connect(host::Engine& engine);

  sessionToolbar* toolbar() const { return toolbar_.get(); }

 private:
  mainWindow& window_;
  Background& worker_;
  std::unique_ptr<sessionToolbar> toolbar_;  // the current incoming session's; UI thread only
};

}  // namespace velmo::ui
