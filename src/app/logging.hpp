#pragma once

#include <filesystem>

namespace velmo::app {

inline constexpr const char* kVersion = VELMO_VERSION;

// Sends the process-wide log to "velmo.log" in the configuration folder, moving a log
// larger than 2 MiB aside to "velmo.log.old" first, and writes the start banner.
// Any failure leaves the log on the standard error stream, silently.
void setupGUILogging();

// The same, in a given folder (setupGUILogging passes the configuration folder).
void setupLoggingIn(const std::filesystem::path& dir);

}  // namespace velmo::app
