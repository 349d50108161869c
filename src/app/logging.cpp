#include "app/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "config/dir.hpp"
#include "config/files.hpp"
#include "util/log.hpp"

namespace velmo::app {
namespace {

constexpr std::uintmax_t kRotateAbove = 2 * 1024 * 1024;

}  // namespace

void setupLoggingIn(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The log lives in the configuration folder, which must stay the owner's alone.
  if (config::makeDirs(dir, config::Privacy::ownerOnly)) return;

  fs::path log = dir / "velmo.log";
  auto size = fs::file_size(log, ec);
  if (!ec && size > kRotateAbove) {
    fs::path old = log;
    old += ".old";
    fs::rename(log, old, ec);  // replaces an older generation
  }
  // Created here with its mode: the logging library would take the umask's.
  if (int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  if (!util::logToFile(log)) return;
  util::logf("=== velmo {} запущен (pid {}) ===", kVersion, static_cast<long>(::getpid()));
}

void setupGUILogging() {
  auto dir = config::Dir();
  if (dir) setupLoggingIn(*dir);
}

}  // namespace velmo::app
