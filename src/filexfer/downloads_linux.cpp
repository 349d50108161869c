/*
 * Picks the Linux save folder by trying sources in a fixed order: an override variable naming an
 * existing directory, the XDG download directory, ~/Downloads, then the home directory. When no
 * home can be found it uses the temporary directory, or /tmp if even that lookup fails. Every
 * source but the home directory and the temporary directory must pass isDir before it is used.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "filexfer/downloads.hpp"

namespace velmo::filexfer {

namespace {

namespace fs = std::filesystem;

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<fs::path> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset, so VELMO_DOWNLOAD_DIR= or HOME= falls through to the next
  // source.
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> homeDir() {
  if (auto home = env("HOME")) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a quoted path, absolute or starting with $HOME.
std::optional<fs::path> xdgDownloadDir(const fs::path& home) {
  fs::path config = env("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  const std::string key = "XDG_DOWNLOAD_DIR=";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // Only the first XDG_DOWNLOAD_DIR line counts; an unquoted value ends the search rather than
    // trying later lines.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // "$HOME/Downloads" becomes home / "Downloads"; any other variable form is rejected below.
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

fs::path DownloadsDir() {
  if (auto dir = env("VELMO_DOWNLOAD_DIR"); dir && isDir(*dir)) return *dir;
  auto home = homeDir();
  if (!home) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
  }
  if (auto xdg = xdgDownloadDir(*home); xdg && isDir(*xdg)) return *xdg;
  if (isDir(*home / "Downloads")) return *home / "Downloads";
  return *home;
}

}  // namespace velmo::filexfer
