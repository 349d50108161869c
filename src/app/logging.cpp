#include "app/logging.hpp"

#include <unistd.h>

#include <system_error>

#include "config/dir.hpp"
#include "util/log.hpp"

namespace velmo::app {
namespace {

constexpr std::uintmax_t kRotateAbove = 2 * 1024 * 1024;

}  // namespace

void setupLoggingIn(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return;

  fs::path log = dir / "velmo.log";
  auto size = fs::file_size(log, ec);
  if (!ec && size > kRotateAbove) {
    fs::path old = log;
    old += ".old";
    fs::rename(log, old, ec);  // replaces an older generation
  }
  if (!util::logToFile(log)) return;
  util::logf("=== velmo {} запущен (pid {}) ===", kVersion, static_cast<long>(::getpid()));
}

void setupGUILogging() {
  auto dir = config::Dir();
  if (dir) setupLoggingIn(*dir);
}

}  // namespace velmo::app
