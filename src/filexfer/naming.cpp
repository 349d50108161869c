/*
 * Turns a peer-supplied name into one path element that is valid on Linux and Windows, then finds
 * a free path for it in a directory. safeName runs a fixed pipeline: separators unified to "\",
 * last element taken, white space trimmed, characters cleaned, Windows-special names defused, with
 * "received-file" for anything left unusable. The UTF-8 helpers decodeAt and lastRune let trimming
 * and cleaning walk whole characters. uniquePath probes the directory with occupied, first with
 * the plain name, then with numbered variants.
 */
#include "filexfer/naming.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <system_error>

namespace velmo::filexfer {

namespace {

constexpr std::string_view kFallbackName = "received-file";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr int kMaxNumbered = 999;

struct Rune {
  char32_t cp;
  std::size_t len;
};

// The UTF-8 character at s[i]; nothing for a malformed, overlong or surrogate sequence.
std::optional<Rune> decodeAt(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return Rune{c, 1};
  // The lead byte gives the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; a
  // stray continuation byte, or 0xF8 and above, gives 0 and is rejected.
  std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  // Keeps the payload bits of the lead byte: for len 2 the mask is 0x7F >> 2 = 0x1F.
  char32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms by the smallest value each length may carry: C0 80 decodes to 0, which
  // is below kMin[2] = 0x80, so it fails.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Rune{cp, len};
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    // Besides the ASCII ones, NEL, the no-break spaces and the Unicode space separators count as
    // white space, so trimming removes them too.
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The start of the last character of s, if it is well-formed.
std::optional<Rune> lastRune(std::string_view s) {
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    std::size_t i = s.size() - back;
    // Skips continuation bytes from the end. The first lead byte found must start a character
    // exactly `back` bytes long, or the tail is malformed and trimming stops.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    auto r = decodeAt(s, i);
    if (r && r->len == back) return r;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto r = decodeAt(s, 0);
    if (!r || !isSpace(r->cp)) break;
    s.remove_prefix(r->len);
  }
  while (!s.empty()) {
    auto r = lastRune(s);
    if (!r || !isSpace(r->cp)) break;
    s.remove_suffix(r->len);
  }
  return s;
}

// The last element of a Windows path whose separators are all "\".
std::string_view lastElement(std::string_view s) {
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  if (s.empty()) return {};
  if (auto slash = s.rfind('\\'); slash != std::string_view::npos) s.remove_prefix(slash + 1);
  // Drops a drive prefix left in the element, so "C:name.txt" yields "name.txt".
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) s.remove_prefix(2);
  return s;
}

// Marks and overrides that reorder what is shown: "invoice\u202Efdp.exe" reads as
// "invoiceexe.pdf".
bool isBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Drops control characters (the bidirectional ones too) and turns each run of invalid bytes into one U+FFFD.
std::string cleanCharacters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inInvalid = false;
  for (std::size_t i = 0; i < s.size();) {
    auto r = decodeAt(s, i);
    if (!r) {
      // A run of bad bytes such as FF FE yields a single U+FFFD; a valid character between two
      // runs starts a new replacement.
      if (!inInvalid) out += kReplacement;
      inInvalid = true;
      ++i;
      continue;
    }
    inInvalid = false;
    // Drops code points below 32 and the bidirectional controls; every other character is copied
    // byte for byte.
    if (r->cp >= 32 && !isBidiControl(r->cp)) out.append(s.substr(i, r->len));
    i += r->len;
  }
  return out;
}

bool isDeviceName(std::string_view name) {
  // Only the part before the first dot counts, with trailing spaces removed, so "con .txt" and
  // "LPT1.tar.gz" both match.
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  // COM and LPT match only with one digit from 1 to 9: "COM1" matches, while "COM0" and "COM10" do
  // not.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// What Windows would treat specially or refuse, made harmless the same way everywhere.
std::string defuseForWindows(std::string s) {
  for (char& c : s)
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  // A device name gets a leading "_", so "nul.txt" becomes "_nul.txt".
  if (!isDeviceName(s)) return s;
  std::string prefixed = "_";
  prefixed += s;
  return prefixed;
}

bool unusable(std::string_view s) { return s.empty() || s == "." || s == ".."; }

bool occupied(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);  // a dangling link occupies its name too
  // Errors other than not-found count as occupied, so a name that cannot be inspected is never
  // chosen.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != std::filesystem::file_type::not_found;
}

std::filesystem::path utf8Path(std::string_view s) {
  // Builds the path from the UTF-8 bytes, so the name means the same characters whatever the
  // platform's narrow encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

}  // namespace

std::string safeName(std::string_view name) {
  std::string s(name);
  // Slashes become backslashes first, so lastElement splits on both separators.
  std::replace(s.begin(), s.end(), '/', '\\');
  std::string_view element = trimSpace(lastElement(s));
  // This check runs before cleaning: "dir/.." trims to ".." and gets the fallback name.
  if (unusable(element)) return std::string(kFallbackName);
  // Removing control characters can leave "..", so the check is made again at the end.
  std::string cleaned = defuseForWindows(cleanCharacters(element));
  // The trim here only decides whether anything usable is left; the returned name is not trimmed
  // again.
  if (unusable(trimSpace(cleaned))) return std::string(kFallbackName);
  return cleaned;
}

util::Result<std::filesystem::path> uniquePath(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::path base = dir.lexically_normal();
  std::filesystem::path candidate = base / utf8Path(name);
  if (!occupied(candidate)) return candidate;

  // The extension starts at the last dot, so "a.tar.gz" gives "a.tar (1).gz"; a name without a dot
  // just gets " (1)" appended.
  std::size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  for (int n = 1; n <= kMaxNumbered; ++n) {
    std::string numbered = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    candidate = base / utf8Path(numbered);
    if (!occupied(candidate)) return candidate;
  }
  return util::fail("no free file name: \"" + std::string(name) + "\" and its numbered variants up to (" +
                    std::to_string(kMaxNumbered) + ") all exist");
}

}  // namespace velmo::filexfer
