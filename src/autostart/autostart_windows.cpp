// Start at logon through the per-user Run key: the value "Velmo" holds the program's full
// path in double quotes.

#include <windows.h>

#include <string>
#include <system_error>

#include "autostart/autostart.hpp"
#include "platform/executable.hpp"

namespace velmo::autostart {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Velmo";

// Wraps a Win32 status as a system_category error, so both platforms return std::error_code.
std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

// Owns one handle to the Run key under HKEY_CURRENT_USER and closes it when it goes out of scope.
// Copying is deleted so the handle is closed only once.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Each caller opens the key with only the access it needs: set for Set, query for Enabled.
  LSTATUS open(REGSAM access) { return RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key_); }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::error_code Set(bool on) {
  RegistryKey key;
  // A failure to open the key, such as denied access, is returned unchanged.
  if (LSTATUS status = key.open(KEY_SET_VALUE); status != ERROR_SUCCESS) return windowsError(status);
  if (!on) {
    LSTATUS status = RegDeleteValueW(key.get(), kValueName);
    // A missing value means autostart is already off, which counts as success.
    if (status == ERROR_FILE_NOT_FOUND) return {};
    return status == ERROR_SUCCESS ? std::error_code() : windowsError(status);
  }
  std::error_code ec;
  std::wstring exe = platform::ExecutablePath(ec).wstring();
  if (ec) return ec;
  // The quotes keep a path with spaces as one program name when Windows reads the Run value.
  std::wstring data = L"\"" + exe + L"\"";
  // For example, a 10-character quoted path gives (10 + 1) × 2 = 22 bytes.
  auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the terminating zero
  LSTATUS status = RegSetValueExW(key.get(), kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  return status == ERROR_SUCCESS ? std::error_code() : windowsError(status);
}

bool Enabled() {
  RegistryKey key;
  // Any failure to open the key counts as not enabled.
  if (key.open(KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  // A null data buffer asks only for the value's type and size; its text is never read.
  if (RegQueryValueExW(key.get(), kValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  // A value of any other type does not count as an entry.
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace velmo::autostart
