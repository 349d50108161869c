/*
 * Switches start at logon on Linux. Set writes or removes the XDG autostart entry, whose path and
 * text come from desktop_entry_linux. Enabled only checks that this file exists as a regular file.
 */
#include <filesystem>

#include "autostart/autostart.hpp"
#include "autostart/desktop_entry_linux.hpp"
#include "config/files.hpp"
#include "platform/executable.hpp"

namespace velmo::autostart {

namespace fs = std::filesystem;

std::error_code Set(bool on) {
  auto file = entryFile();
  // With no configuration home there is nowhere to put the entry, which is reported as a missing
  // file.
  if (!file) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code ec;
  if (!on) {
    fs::remove(*file, ec);  // an entry that is not there is no error
    return ec;
  }
  fs::path exe = platform::ExecutablePath(ec);
  if (ec) return ec;
  auto entry = desktopEntry(exe);
  // The executable's path holds a control character that an Exec line cannot carry.
  if (!entry) return std::make_error_code(std::errc::invalid_argument);
  // The autostart folder may not exist yet, so it is created before the file is written.
  if ((ec = config::makeDirs(file->parent_path(), config::Privacy::shared))) return ec;
  return config::replaceFile(*file, *entry, config::Privacy::shared);
}

bool Enabled() {
  auto file = entryFile();
  std::error_code ec;
  // A failed check counts as not enabled, and its error is dropped.
  return file && fs::is_regular_file(*file, ec);
}

}  // namespace velmo::autostart
