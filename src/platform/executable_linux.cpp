/*
 * Reads the kernel's /proc/self/exe link to the running program.
 */
#include "platform/executable.hpp"

namespace velmo::platform {

std::filesystem::path ExecutablePath(std::error_code& ec) {
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace velmo::platform
