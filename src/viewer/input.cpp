// The user's mouse and keyboard, sent to the host on "input" while it grants control.

#include "proto/channel_msg.hpp"
#include "viewer/clock.hpp"
#include "viewer/conn.hpp"

namespace velmo::viewer {

// The permission is read at each message, so input stops the moment a "perms" message
// withdraws control.
void Conn::sendInput(const proto::InputMsg& m) {
  if (!perms_.load()->Control || !inputCh_) return;
  (void)inputCh_->Send(proto::marshal(m));
}

// Moves faster than the limit are dropped, not queued: the next one carries the position.
void Conn::MouseMove(std::int64_t x, std::int64_t y) {
  const auto now = monotonicNanos();
  const auto last = lastMove_.load();
  if (last != 0 && now - last < nanos(settings_.MoveSpacing)) return;
  lastMove_.store(now);
  sendInput({.Type = std::string(proto::input::MouseMove), .X = x, .Y = y});
}

// Its own move always goes out, so the host presses exactly where the user did.
void Conn::MouseButton(int button, bool down, std::int64_t x, std::int64_t y) {
  sendInput({.Type = std::string(proto::input::MouseMove), .X = x, .Y = y});
  sendInput({.Type = std::string(proto::input::MouseButton), .Button = button, .Down = down});
}

void Conn::Wheel(std::int64_t dx, std::int64_t dy) {
  sendInput({.Type = std::string(proto::input::Wheel), .DX = dx, .DY = dy});
}

void Conn::Key(std::string_view key, bool down) {
  sendInput({.Type = std::string(proto::input::Key), .Down = down, .Key = std::string(key)});
}

void Conn::Text(std::string_view text) {
  if (text.empty()) return;
  sendInput({.Type = std::string(proto::input::Text), .Text = std::string(text)});
}

void Conn::SendCombo(const std::vector<std::string>& keys) {
  for (const auto& k : keys) Key(k, true);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) Key(*it, false);
}

// Not gated here: the host checks its own control permission.
void Conn::SendCAD() { sendCtl({.Type = std::string(proto::ctl::SAS)}); }

}  // namespace velmo::viewer
