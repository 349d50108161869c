#pragma once
// Creating the configuration folder and replacing files in it. Standard library only, so
// that the Windows implementation needs nothing but Windows headers.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmo::config {

// Who may read what we create: every user of the machine (0755 folders, 0644 files) or the
// owner alone (0700, 0600). Windows has no modes; the per-user folder keeps others out.
enum class Privacy { shared, ownerOnly };

// Creates dir and each missing parent with exactly the mode of privacy, whatever the umask.
// Folders that exist are left as they are, except that an owner-only dir itself is made
// owner-only again: a folder others may write to lets them replace what is in it.
std::error_code makeDirs(const std::filesystem::path& dir, Privacy privacy);

// Replaces file with content in one step: the bytes go to a new temporary file in the same
// folder, reach the disk, and the temporary file is renamed over the old one. A crash or a
// full disk leaves the old content or the new, never a mix. The new file always gets the
// mode of privacy, whatever the old one had and whatever the umask.
std::error_code replaceFile(const std::filesystem::path& file, std::string_view content, Privacy privacy);

}  // namespace velmo::config
