/*
 * Returns the host name from gethostname, or empty text when the call fails.
 */
#include "config/hostname.hpp"

#include <unistd.h>

#include <climits>

namespace velmo::config {

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace velmo::config
