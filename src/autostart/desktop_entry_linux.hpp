#pragma once
// The XDG autostart entry that starts the program at logon.

#include <filesystem>
#include <optional>
#include <string>

namespace velmo::autostart {

// The entry's text for exe; nothing when the path holds a control character, which an
// entry cannot carry.
std::optional<std::string> desktopEntry(const std::filesystem::path& exe);

// <config home>/autostart/velmo.desktop; nothing when no configuration home is known.
std::optional<std::filesystem::path> entryFile();

}  // namespace velmo::autostart
