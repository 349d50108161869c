#include "journal/append.hpp"

#include <windows.h>

namespace velmo::journal {
namespace {

std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

}  // namespace

std::error_code appendWhole(const std::filesystem::path& file, std::string_view bytes) {
  // With FILE_APPEND_DATA alone, every write goes to the current end of the file.
  HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();

  std::error_code ec;
  DWORD written = 0;
  if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    ec = lastError();
  } else if (written < bytes.size()) {
    // As on other systems: end a partial line rather than let the next one join it.
    ::WriteFile(h, "\n", 1, &written, nullptr);
    ec = std::make_error_code(std::errc::no_space_on_device);
  }
  if (!::CloseHandle(h) && !ec) ec = lastError();
  return ec;
}

}  // namespace velmo::journal
