#pragma once
// The clipboard on X11 (Linux): text as UTF8_STRING (also offered as
// "text/plain;charset=utf-8" and Latin-1 STRING), images as "image/png".

#include "clip/clipboard.hpp"
#include "clip/x11_selection.hpp"

namespace velmo::clip {

class X11Clipboard final : public Clipboard {
 public:
  // With no selection given, the process-wide one on $DISPLAY is used, opened on first use.
  explicit X11Clipboard(x11::Selection* selection = nullptr) : selection_(selection) {}

  Content Read() override;
  void Write(std::string_view text, std::span<const std::uint8_t> image) override;

 private:
  x11::Selection* selection() const { return selection_ ? selection_ : x11::shared(); }

  x11::Selection* const selection_;
};

}  // namespace velmo::clip
