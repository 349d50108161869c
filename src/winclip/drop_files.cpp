/*
 * Builds the CF_HDROP payload: a little-endian header, then each path converted from UTF-8 and
 * written as little-endian UTF-16 code units ending in zero, then one more zero that closes the
 * list.
 */
#include "winclip/drop_files.hpp"

namespace velmo::winclip {

namespace {

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putLe16(std::vector<std::uint8_t>& out, char16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte: 1 for ASCII, then 2, 3 or 4 for 110xxxxx,
    // 1110xxxx or 11110xxx; a continuation byte or 0xF8 and above gives 0, which is invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Keeps the lead byte's payload bits: 0x7F>>2 = 0x1F for a two-byte lead, 0x0F for three, 0x07
    // for four.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      valid = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 gives 0, below 0x80), values past U+10FFFF and surrogates;
    // only the lead byte is skipped, so the next byte is tried again.
    valid = valid && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Above the BMP the code point becomes a surrogate pair: U+1F600 becomes D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::vector<std::uint8_t> encodeDropFiles(const std::vector<std::string>& paths) {
  std::vector<std::uint8_t> out;
  putLe32(out, 20);  // offset of the file list
  putLe32(out, 0);   // drop point x
  putLe32(out, 0);   // drop point y
  putLe32(out, 0);   // not in the non-client area
  putLe32(out, 1);   // wide characters
  for (const std::string& p : paths) {
    for (char16_t u : utf8ToUtf16(p)) putLe16(out, u);
    putLe16(out, 0);
  }
  putLe16(out, 0);
  return out;
}

}  // namespace velmo::winclip
