#pragma once
// Where the running program lives: the service and the autostart entry both start it again
// by its full path.

#include <filesystem>
#include <system_error>

namespace velmo::platform {

// The running program's full path; empty, with `ec` set, when the system cannot tell.
std::filesystem::path ExecutablePath(std::error_code& ec);

}  // namespace velmo::platform
