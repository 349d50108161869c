/*
 * Implements the clipboard on an X11 selection. A read requests one of four targets and converts
 * according to the target that came back, so Latin-1 text arrives as UTF-8. A write takes
 * ownership of the selection, offering text under three targets or a PNG under one. Real hands out
 * one instance for the whole process.
 */
#include <memory>

#include "clip/x11_clipboard.hpp"

namespace velmo::clip {

namespace {

constexpr const char* kUtf8 = "UTF8_STRING";
constexpr const char* kMimeText = "text/plain;charset=utf-8";
constexpr const char* kLatin1 = "STRING";
constexpr const char* kPng = "image/png";

// A Latin-1 byte is its own code point: below 0x80 it stays one byte, above it becomes two, e.g.
// 0xE9 gives 0xC3 0xA9.
std::string latin1ToUtf8(const x11::Bytes& in) {
  std::string out;
  out.reserve(in.size());
  for (std::uint8_t c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Characters outside Latin-1 (and malformed sequences) become '?'.
x11::Bytes utf8ToLatin1(std::string_view in) {
  x11::Bytes out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    auto c = static_cast<std::uint8_t>(in[i]);
    // The lead byte gives the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a stray
    // continuation byte or any other lead counts as one and becomes '?'.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (len == 1 || i + len > in.size()) {
      out.push_back(c < 0x80 ? c : '?');
      ++i;
      continue;
    }
    // The lead keeps its low 7-len bits, e.g. five bits for a two-byte sequence.
    std::uint32_t cp = c & (0x7F >> len);
    bool valid = true;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<std::uint8_t>(in[i + k]);
      valid = valid && (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(valid && cp >= 0x80 && cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
    // On a bad continuation byte only the lead is skipped, so the next byte is examined afresh.
    i += valid ? len : 1;
  }
  return out;
}

}  // namespace

Content X11Clipboard::Read() {
  x11::Selection* sel = selection();
  if (!sel) return {};
  auto got = sel->read({kUtf8, kMimeText, kLatin1, kPng});
  if (!got || got->data.empty()) return {};
  Content c;
  c.ok = true;
  if (got->target == kPng) {
    c.image = std::move(got->data);
  } else if (got->target == kLatin1) {
    c.text = latin1ToUtf8(got->data);
  } else {
    // UTF8_STRING and the MIME text target are taken as UTF-8 bytes unchanged.
    c.text.assign(got->data.begin(), got->data.end());
  }
  return c;
}

void X11Clipboard::Write(std::string_view text, std::span<const std::uint8_t> image) {
  x11::Selection* sel = selection();
  if (!sel) return;
  if (!text.empty()) {
    // One shared buffer serves both UTF-8 targets.
    auto utf8 = std::make_shared<const x11::Bytes>(text.begin(), text.end());
    auto latin1 = std::make_shared<const x11::Bytes>(utf8ToLatin1(text));
    sel->own({{kUtf8, utf8}, {kMimeText, utf8}, {kLatin1, latin1}});
  } else if (!image.empty()) {
    sel->own({{kPng, std::make_shared<const x11::Bytes>(image.begin(), image.end())}});
  }
}

std::shared_ptr<Clipboard> Real() {
  static const auto real = std::make_shared<X11Clipboard>();
  return real;
}

}  // namespace velmo::clip
