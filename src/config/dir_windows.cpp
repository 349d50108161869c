#include "config/dir.hpp"

#include <windows.h>

#include <string>

namespace velmo::config {

util::Result<std::filesystem::path> Dir() {
  // Read as wide text: the C runtime's getenv passes the value through the ANSI code page,
  // which turns a user name such as "Пётр" into question marks.
  DWORD n = GetEnvironmentVariableW(L"AppData", nullptr, 0);
  std::wstring appData(n, L'\0');
  if (n > 1) appData.resize(GetEnvironmentVariableW(L"AppData", appData.data(), n));
  if (n <= 1 || appData.empty()) return util::fail("%AppData% is not defined");
  return std::filesystem::path(appData) / "velmo";
}

}  // namespace velmo::config
