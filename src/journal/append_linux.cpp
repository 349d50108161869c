#include "journal/append.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmo::journal {

std::error_code appendWhole(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};

  std::error_code ec;
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);  // nothing was written, so trying again is still one write
  if (n < 0) {
    ec = {errno, std::generic_category()};
  } else if (static_cast<std::size_t>(n) < bytes.size()) {
    // A regular file takes only part of a write when the disk or the file-size limit is
    // reached. Finishing the line would let another process's line land inside it, so end
    // the fragment instead: it costs only itself, not the next line as well.
    (void)!::write(fd, "\n", 1);
    ec = std::make_error_code(std::errc::no_space_on_device);
  }
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  return ec;
}

}  // namespace velmo::journal
