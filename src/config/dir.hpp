#pragma once
// The per-user configuration folder: it holds config.json, the log, the device key and
// the session journal.

#include <filesystem>

#include "util/error.hpp"

namespace velmo::config {

// Linux: $XDG_CONFIG_HOME/velmo, else ~/.config/velmo. Windows: %AppData%\velmo.
// Fails when neither the variable nor a home folder is known.
util::Result<std::filesystem::path> Dir();

}  // namespace velmo::config
