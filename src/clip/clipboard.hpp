#pragma once
// Access to one clipboard: text (UTF-8) or an image (PNG bytes).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::clip {

struct Content {
  bool ok = false;                  // false: nothing usable on the clipboard
  std::string text;                 // set when the clipboard holds text
  std::vector<std::uint8_t> image;  // a PNG file, set only when there is no text
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Text wins over an image when the clipboard holds both.
  virtual Content Read() = 0;

  // Puts text on the clipboard when it is not empty, otherwise the PNG image when that is
  // not empty; with both empty the clipboard is left alone.
  virtual void Write(std::string_view text, std::span<const std::uint8_t> image) = 0;
};

// The system clipboard. The platform access is set up once per process on first use; when
// that fails (no display, say), reads find nothing and writes do nothing, silently.
std::shared_ptr<Clipboard> Real();

}  // namespace velmo::clip
