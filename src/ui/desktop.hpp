#pragma once
// The desktop application's parts for the life of its main window: the window, the host
// engine running on a task of its own, the bridge between them and the worker for calls that
// may block. Needs a QApplication; made on the UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "config/config.hpp"
#include "device/identity.hpp"
#include "host/engine.hpp"
#include "ui/background.hpp"
#include "ui/engine_bridge.hpp"
#include "ui/main_window.hpp"
#include "ui/session_reports.hpp"

namespace velmo::ui {

class Desktop {
 public:
  // `tune` may change the engine's settings (tests shorten its timings) before it starts.
  explicit Desktop(config::Config cfg, const std::function<void(host::Engine&)>& tune = {});
  // Stops the engine (ending a session with "приложение закрывается"), waits for its task
  // and for the worker, and gives the session reports still pending their short grace.
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  mainWindow& window() { return window_; }
  EngineBridge& bridge() { return bridge_; }
  // Asks the engine to stop without waiting for it.
  void stop() { stop_.request_stop(); }

 private:
  // Destroyed in reverse order: the bridge and window after the worker has finished what it
  // was given, the worker after the engine's task has ended.
  host::Engine engine_;
  std::optional<device::Identity> identity_;
  Background worker_;
  SessionReports reports_;
  mainWindow window_;
  EngineBridge bridge_;
  std::stop_source stop_;
  std::jthread task_;
};

}  // namespace velmo::ui
