#pragma once
// What the remote window and its screen ask of a viewer connection. The window holds one of
// these instead of the connection itself, so that its tests can record the calls, and so that
// the calls that may block (closing joins the connection's tasks and shuts the peer down)
// leave the UI thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "filexfer/send.hpp"

namespace velmo::viewer {
class Conn;
}

namespace velmo::ui {

class RemoteControl {
 public:
  virtual ~RemoteControl() = default;
  // Input, in remote-screen pixels; sent only while the host grants control.
  virtual void MouseMove(std::int64_t x, std::int64_t y) = 0;
  virtual void MouseButton(int button, bool down, std::int64_t x, std::int64_t y) = 0;
  virtual void Wheel(std::int64_t dx, std::int64_t dy) = 0;
  virtual void Key(std::string_view name, bool down) = 0;
  virtual void Text(std::string_view text) = 0;
  virtual void SendCombo(const std::vector<std::string>& keys) = 0;
  virtual void SendCAD() = 0;
  virtual void SetQuality(std::int64_t q, std::int64_t sc) = 0;
  virtual void SetDisplay(std::int64_t index) = 0;
  virtual void SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                        std::stop_token cancel) = 0;
  // Ends the session; the connection reports its end through OnClosed.
  virtual void Close() = 0;
};

// A real connection behind the interface. Close and the release of the last reference run on
// a worker thread, never on the caller's.
std::shared_ptr<RemoteControl> controlOver(std::shared_ptr<viewer::Conn> conn);

}  // namespace velmo::ui
