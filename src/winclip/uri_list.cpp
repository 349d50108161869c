#include "winclip/uri_list.hpp"

#include <cctype>
#include <optional>

namespace velmo::winclip {

namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The local path of one file URI: "file:///p" or "file://localhost/p".
std::optional<std::string> localPath(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return std::nullopt;
  uri.remove_prefix(scheme.size());
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;
  auto path = percentDecode(uri);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

template <class Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::string fileUri(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : absolutePath) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string encodeUriList(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) out += fileUri(p) + "\r\n";
  return out;
}

std::string encodeGnomeCopiedFiles(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const std::string& p : paths) out += "\n" + fileUri(p);
  return out;
}

std::vector<std::string> parseUriList(std::string_view text) {
  std::vector<std::string> paths;
  forEachLine(text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    if (auto p = localPath(line)) paths.push_back(std::move(*p));
  });
  return paths;
}

std::vector<std::string> parseGnomeCopiedFiles(std::string_view text) {
  std::vector<std::string> paths;
  bool first = true;
  bool valid = false;
  forEachLine(text, [&](std::string_view line) {
    if (first) {
      first = false;
      valid = line == "copy" || line == "cut";
      return;
    }
    if (!valid || line.empty()) return;
    if (auto p = localPath(line)) paths.push_back(std::move(*p));
  });
  return paths;
}

}  // namespace velmo::winclip
