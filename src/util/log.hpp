#pragma once
// The process-wide log. Every line starts with the local time as "YYYY/MM/DD HH:MM:SS "
// and carries no level; our own lines add a bracketed source tag ("[signal] ").
// Until logToFile succeeds the log goes to the standard error stream.

#include <filesystem>
#include <string_view>

#include <fmt/format.h>

namespace velmo::util {

void logLine(std::string_view text);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Appends to the file from now on (created 0644 if missing); false leaves the log where it was.
bool logToFile(const std::filesystem::path& file);

// Back to the standard error stream (tests use it to undo logToFile).
void logToStderr();

}  // namespace velmo::util
