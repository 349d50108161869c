/*
 * Renders text as a double-quoted string. Each well-formed UTF-8 character is copied when
 * printable and given a C-style escape otherwise. Each byte of a malformed sequence becomes \x
 * with two hex digits. quoteShort first cuts long text back to a character boundary.
 */
#include "util/quote.hpp"

#include <fmt/format.h>

namespace velmo::util {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is malformed.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  char32_t min;
  if (b < 0x80) { cp = b; return 1; }
  // The lead byte fixes the length, and min rejects overlong forms: C0 80 decodes to 0, which is
  // below 0x80, so it is malformed.
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Surrogates and values above 0x10FFFF are escaped byte by byte, like other malformed input.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;  // C1 controls
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;  // line breaks, BOM
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = utf8Length(text, i, cp);
    if (n == 0) {
      // Only one byte is consumed, so a valid character after a broken byte is still recognised.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(cp)) out.append(text.substr(i, n));
        else if (cp < 0x80) out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        else if (cp < 0x10000) out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        else out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string quoteShort(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return quote(text);
  // The loop backs up while text[cut] is a continuation byte. For "abé" (four bytes) with maxBytes
  // 3, text[3] is 0xA9, so cut becomes 2 and the result quotes "ab" and adds the ellipsis.
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
  return quote(text.substr(0, cut)) + "…";
}

}  // namespace velmo::util
