#include "winclip/uri_list.hpp"

#include <cctype>
#include <optional>

#include "util/percent.hpp"

namespace velmo::winclip {

namespace {

// The local path of one file URI: "file:///p" or "file://localhost/p".
std::optional<std::string> localPath(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return std::nullopt;
  uri.remove_prefix(scheme.size());
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;
  auto path = util::percentDecode(uri);
  // A decoded NUL, from "%00" for example, rejects the line.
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
    // A last line without LF ends the loop; a trailing LF leaves the text empty, so "a\r\nb\n"
    // yields just "a" and "b".
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::string fileUri(std::string_view absolutePath) { return "file://" + util::percentEncode(absolutePath, "/"); }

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
      // Only the first line decides validity; "cut" and "copy" give the same paths.
      valid = line == "copy" || line == "cut";
      return;
    }
    if (!valid || line.empty()) return;
    if (auto p = localPath(line)) paths.push_back(std::move(*p));
  });
  return paths;
}

}  // namespace velmo::winclip
