#pragma once
// The systemd user unit that runs the headless host in the user's graphical session.

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace velmo::winservice {

inline constexpr const char* kUnitName = "velmo-host.service";

// The unit file's text: exe with args as its command, started with the graphical session
// and restarted when it fails. Fails for a path or argument with a control character,
// which a unit file cannot carry on one line.
util::Result<std::string> unitText(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Where the user's own units live: <config home>/systemd/user.
util::Result<std::filesystem::path> unitDir();

}  // namespace velmo::winservice
