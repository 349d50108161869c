#pragma once
// What a viewer connection tells the interface. Every callback is optional (an empty one is
// not called) and runs on whatever thread observed the event: a channel's delivery thread,
// the peer's event thread, a timer task or the caller of Close. None runs on the interface
// thread, so the receiver moves its work there itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/channel_msg.hpp"
#include "proto/signal_msg.hpp"
#include "util/error.hpp"
#include "viewer/screen.hpp"

namespace velmo::viewer {

struct Events {
  // A "screen" message with a positive size arrived.
  std::function<void(int width, int height)> OnScreen;
  // A frame ended. The screen is the composed one itself, not a copy, and the same object
  // each time until a new size replaces it; read its pixels under Screen::read.
  std::function<void(const std::shared_ptr<Screen>& screen)> OnFrame;
  // Once when Connect succeeds, then for every "perms" message of the host.
  std::function<void(proto::Permissions)> OnPerms;
  std::function<void(int x, int y)> OnCursor;
  // Exactly once per connection, as the last thing it does.
  std::function<void(const std::string& reason)> OnClosed;
  // True when the link runs into trouble, false when it is connected again.
  std::function<void(bool on)> OnReconnecting;
  // After the selected candidate pair was examined, and after every pong.
  std::function<void(bool relayed, std::int64_t rttMs)> OnStats;
  // An incoming file finished (path set) or failed (error set).
  std::function<void(const std::string& name, const std::string& path, std::optional<util::Error> error)>
      OnFileReceived;
  std::function<void(const std::vector<proto::DisplayInfo>& displays, std::int64_t current)> OnDisplays;
};

}  // namespace velmo::viewer
