#include <windows.h>

#include <cstdlib>
#include <optional>

#include "filexfer/downloads.hpp"

namespace velmo::filexfer {

namespace {

namespace fs = std::filesystem;

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Read as wide text so that names outside the ANSI code page survive.
std::optional<fs::path> env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n <= 1) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  if (n == 0) return std::nullopt;
  value.resize(n);
  return fs::path(value);
}

}  // namespace

fs::path DownloadsDir() {
  if (auto dir = env(L"VELMO_DOWNLOAD_DIR"); dir && isDir(*dir)) return *dir;
  auto home = env(L"USERPROFILE");
  if (!home) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path(L"C:\\Windows\\Temp") : tmp;
  }
  if (isDir(*home / L"Downloads")) return *home / L"Downloads";
  return *home;
}

}  // namespace velmo::filexfer
