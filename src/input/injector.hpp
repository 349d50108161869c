#pragma once
// Synthesised mouse and keyboard input on this computer, and the pointer position.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/point.hpp"

namespace velmo::input {

// Applies input as if a local user made it. Keys are named as the viewer names them ("Escape",
// "KP_Enter", "LeftControl", "F5", "[" and the like, plus single letters and digits); unknown
// names and buttons are ignored. Implementations remember which keys and buttons they hold
// down so that ReleaseAll can let go of them.
class Injector {
 public:
  virtual ~Injector() = default;

  virtual void Key(std::string_view name, bool down) = 0;
  // Button 0 is the left (primary), 1 the right, 2 the middle one; at the current position.
  virtual void MouseButton(int button, bool down) = 0;
  // Absolute position in virtual-desktop pixels.
  virtual void MouseMove(std::int64_t x, std::int64_t y) = 0;
  virtual void ReleaseAll() = 0;
  // Types the text as Unicode characters, whatever the keyboard layout.
  virtual void Text(std::string_view text) = 0;
  // Wheel steps (notches): dy > 0 turns away from the user, dx > 0 tilts to the right.
  virtual void Wheel(int dx, int dy) = 0;
};

// Offered by injectors that need the bounding box of all displays of the session.
class BoundsAware {
 public:
  virtual ~BoundsAware() = default;
  virtual void SetVirtualBounds(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) = 0;
};

// The injector of this system. On X11 it connects to $DISPLAY on first use and does nothing
// while the server cannot be reached.
std::unique_ptr<Injector> New();

// The pointer position in virtual-desktop pixels, if the system tells it.
std::optional<Point> CursorPos();

// Asks the system for the secure attention sequence (Ctrl+Alt+Del). Returns why that is not
// possible, or an empty text when it was asked.
std::string SendSAS();

}  // namespace velmo::input
