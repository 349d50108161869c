#include <windows.h>

#include <algorithm>

#include "filexfer/new_file.hpp"

namespace velmo::filexfer {

namespace {

HANDLE native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::error_code lastError() {
  DWORD err = GetLastError();
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return std::error_code(static_cast<int>(err), std::system_category());
}

}  // namespace

std::optional<NewFile> NewFile::create(const std::filesystem::path& path, std::error_code& ec) {
  // CREATE_NEW fails on any existing name, links included. The file inherits the
  // downloads folder's access list, which in a user profile is the user's own.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = lastError();
    return std::nullopt;
  }
  ec.clear();
  return NewFile(reinterpret_cast<std::intptr_t>(h));
}

std::error_code NewFile::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(native(handle_), data.data(), chunk, &written, nullptr)) return lastError();
    data = data.subspan(written);
  }
  return {};
}

void NewFile::close() {
  if (handle_ != kNone) CloseHandle(native(handle_));
  handle_ = kNone;
}

}  // namespace velmo::filexfer
