/*
 * Creates the file with open(2), where O_EXCL makes creation succeed or fail in one step, and
 * writes through the raw descriptor.
 */
#include "filexfer/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmo::filexfer {

std::optional<NewFile> NewFile::create(const std::filesystem::path& path, std::error_code& ec) {
  // O_EXCL also refuses to follow a symbolic link at the last element.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is captured right after the failed open; EEXIST compares equal to
    // std::errc::file_exists, which callers test.
    ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  ec.clear();
  return NewFile(fd);
}

std::error_code NewFile::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // write may accept only part of the buffer, so the loop resumes after the accepted bytes and
    // retries when a signal interrupts it.
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void NewFile::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  // Resetting handle_ makes a second close, and the destructor after close, do nothing.
  handle_ = kNone;
}

}  // namespace velmo::filexfer
