#pragma once
// The X11 CLIPBOARD selection, read and owned from a thread of its own with its own X
// connection and hidden window. Contents are sets of flavours (a target name such as
// "UTF8_STRING" or "image/png" with its bytes); large transfers use INCR both ways.
// Linux only: the clipboard and the clipboard file lists are built on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::clip::x11 {

using Bytes = std::vector<std::uint8_t>;

struct Flavor {
  std::string target;
  std::shared_ptr<const Bytes> data;
};

struct Converted {
  std::string target;  // which of the preferred targets was read
  Bytes data;
};

class Selection {
 public:
  // Connects to the display (nullptr: $DISPLAY) and starts the serving thread; nothing
  // when there is no display to connect to.
  static std::unique_ptr<Selection> open(const char* display);
  ~Selection();

  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  // The content in the first of `preferred` that the clipboard's owner offers. Nothing
  // when the clipboard is empty, offers none of them, or its owner does not answer in time.
  std::optional<Converted> read(std::vector<std::string> preferred);

  // Becomes the clipboard's owner, offering these flavours (TARGETS and TIMESTAMP are
  // answered as well) until another program takes the clipboard. False when the server
  // did not give us ownership.
  bool own(std::vector<Flavor> flavors);

 private:
  class Impl;
  explicit Selection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process-wide selection on $DISPLAY, opened on first use and kept for the life of the
// process; null for good when that first attempt failed.
Selection* shared();

}  // namespace velmo::clip::x11
