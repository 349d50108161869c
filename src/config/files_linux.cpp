#include "config/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "util/random.hpp"

namespace velmo::config {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() { return {errno, std::generic_category()}; }

mode_t dirMode(Privacy p) { return p == Privacy::ownerOnly ? 0700 : 0755; }
mode_t fileMode(Privacy p) { return p == Privacy::ownerOnly ? 0600 : 0644; }

// ".config.json.1f2e3d4c5b6a.tmp": hidden, and unique among concurrent writers.
fs::path temporaryBeside(const fs::path& file) {
  std::array<std::uint8_t, 6> random{};
  util::secureRandom(random);
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = "." + file.filename().string() + ".";
  for (auto b : random) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  name += ".tmp";
  return file.parent_path() / name;
}

std::error_code writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes a finished rename survive a power loss; a folder that cannot be synced costs only
// that guarantee, so its failure is not reported.
void syncFolder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code makeDirs(const fs::path& dir, Privacy privacy) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), dirMode(privacy)) == 0) {
      ::chmod(built.c_str(), dirMode(privacy));  // mkdir's mode went through the umask
      continue;
    }
    if (errno == EEXIST) continue;
    // Some file systems refuse even an existing folder (read-only mounts, missing rights on
    // a parent we only pass through); what matters is whether it is there.
    std::error_code err = lastError(), ec;
    if (!fs::is_directory(built, ec)) return err;
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  // A folder we may not change (another owner, a read-only mount) is still usable as it is.
  if (privacy == Privacy::ownerOnly) ::chmod(dir.c_str(), dirMode(privacy));
  return {};
}

std::error_code replaceFile(const fs::path& file, std::string_view content, Privacy privacy) {
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = temporaryBeside(file);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode(privacy));
    if (fd < 0 && errno != EEXIST) return lastError();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  ::fchmod(fd, fileMode(privacy));  // open's mode went through the umask

  std::error_code ec = writeAll(fd, content);
  if (!ec && ::fsync(fd) != 0) ec = lastError();
  if (::close(fd) != 0 && !ec) ec = lastError();
  if (!ec && ::rename(tmp.c_str(), file.c_str()) != 0) ec = lastError();
  if (ec) {
    ::unlink(tmp.c_str());
    return ec;
  }
  syncFolder(file.parent_path());
  return {};
}

}  // namespace velmo::config
