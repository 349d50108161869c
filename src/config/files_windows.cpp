/*
 * Windows forms of the folder and file helpers. makeDirs ignores the privacy level and creates
 * missing folders with the standard library. replaceFile writes to a new, uniquely named file
 * beside the target, flushes it and moves it over the old one, and deletes the temporary file on
 * any failure.
 */
#include "config/files.hpp"

#include <windows.h>

#include <atomic>
#include <string>

namespace velmo::config {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// ".config.json.<pid>-<tick>-<n>.tmp": hidden, and unique among concurrent writers.
fs::path temporaryBeside(const fs::path& file) {
  // Static and atomic, so concurrent calls in one process each get their own number; the process
  // ID and tick count keep processes apart.
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"." + file.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++) + L".tmp";
  return file.parent_path() / name;
}

}  // namespace

std::error_code makeDirs(const fs::path& dir, Privacy) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return ec;
}

std::error_code replaceFile(const fs::path& file, std::string_view content, Privacy) {
  fs::path tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = temporaryBeside(file);
    h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a name clash, which retries with a new name. Any
    // other failure ends the call, and eight clashes give file_exists.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return lastError();
  }
  if (h == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::file_exists);

  std::error_code ec;
  while (!ec && !content.empty()) {
    // WriteFile takes a DWORD count, so larger content goes in chunks of at most 0x40000000 bytes.
    DWORD chunk = content.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!::WriteFile(h, content.data(), chunk, &written, nullptr)) ec = lastError();
    content.remove_prefix(written);
  }
  if (!ec && !::FlushFileBuffers(h)) ec = lastError();
  if (!::CloseHandle(h) && !ec) ec = lastError();
  // With MOVEFILE_WRITE_THROUGH the call returns only once the move has reached the disk.
  if (!ec && !::MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ec = lastError();
  if (ec) ::DeleteFileW(tmp.c_str());
  return ec;
}

}  // namespace velmo::config
