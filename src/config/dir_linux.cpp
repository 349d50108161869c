#include "config/dir.hpp"

#include <cstdlib>
#include <string>

namespace velmo::config {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

util::Result<std::filesystem::path> Dir() {
  std::string xdg = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (!xdg.empty() && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "velmo";
  std::string home = env("HOME");
  if (home.empty()) return util::fail("neither $XDG_CONFIG_HOME nor $HOME is defined");
  return std::filesystem::path(home) / ".config" / "velmo";
}

}  // namespace velmo::config
