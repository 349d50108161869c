#pragma once
// Connects the host engine's callbacks to the interface. Each callback arrives on whatever
// thread drives the engine (its own task, a session's task, or the UI thread when the user's
// answer or the toolbar runs engine code) and is posted to the UI thread, where the posts run
// in order: a session's toolbar always opens before the same session's end closes it.

#include <memory>

#include "journal/entry.hpp"
#include "login/login.hpp"
#include "ui/session_toolbar.hpp"

namespace velmo::host {
class Engine;
}

namespace velmo::ui {

class Background;
class SessionReports;
class mainWindow;

class EngineBridge {
 public:
  // Blocking calls of the interface go to `worker`; reports of finished sessions to the
  // account service go to `reports`, so a slow service never delays a permission change.
  EngineBridge(mainWindow& window, Background& worker, SessionReports& reports)
      : window_(window), worker_(worker), reports_(reports) {}

  // Sets the engine's callbacks; call before the engine runs.
  void connect(host::Engine& engine);

  sessionToolbar* toolbar() const { return toolbar_.get(); }

 private:
  void reportSession(std::shared_ptr<login::Session> account, const journal::Entry& entry);

  mainWindow& window_;
  Background& worker_;
  SessionReports& reports_;
  std::unique_ptr<sessionToolbar> toolbar_;  // the current incoming session's; UI thread only
};

}  // namespace velmo::ui
