#pragma once
// A file created fresh for writing a received file. Creation refuses a name that already
// exists (a file, a directory or a planted link alike), so nothing is ever overwritten or
// written through a link. Where the platform has permission bits the file is readable by
// its owner only: its content comes from a remote party.
// Plain C++20 with std::error_code, so the Windows implementation needs nothing of ours.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace velmo::filexfer {

class NewFile {
 public:
  // Nothing on failure, with ec set; ec == std::errc::file_exists when the name was taken.
  static std::optional<NewFile> create(const std::filesystem::path& path, std::error_code& ec);

  NewFile(NewFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  NewFile& operator=(NewFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { close(); }

  std::error_code write(std::span<const std::uint8_t> data);
  void close();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

}  // namespace velmo::filexfer
