#pragma once
// The computer's host name, the default display name of this machine.

#include <string>

namespace velmo::config {

// Empty when the system cannot tell.
std::string hostName();

}  // namespace velmo::config
