/*
 * Asks for the module path with a buffer that doubles until the path fits. A length equal to the
 * buffer size means truncation, so 260 grows to 520 and the call repeats.
 */
#include <windows.h>

#include <string>

#include "platform/executable.hpp"

namespace velmo::platform {

std::filesystem::path ExecutablePath(std::error_code& ec) {
  ec.clear();
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      ec = {static_cast<int>(GetLastError()), std::system_category()};
      return {};
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

}  // namespace velmo::platform
