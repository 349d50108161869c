#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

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

// The user's Downloads folder wherever it was moved to (its Location tab, a policy).
std::optional<fs::path> knownDownloads() {
  PWSTR path = nullptr;
  std::optional<fs::path> found;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
    found = fs::path(path);
  CoTaskMemFree(path);
  return found;
}

}  // namespace

fs::path DownloadsDir() {
  if (auto dir = env(L"VELMO_DOWNLOAD_DIR"); dir && isDir(*dir)) return *dir;
  if (auto dir = knownDownloads(); dir && isDir(*dir)) return *dir;
  if (auto home = env(L"USERPROFILE"); home && isDir(*home)) return *home;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path(L"C:\\Windows\\Temp") : tmp;
}

}  // namespace velmo::filexfer
