#pragma once
// The folder received files are saved in.

#include <filesystem>

namespace velmo::filexfer {

// VELMO_DOWNLOAD_DIR when it names an existing directory; otherwise the user's downloads
// folder (Linux: the XDG download directory, else ~/Downloads; Windows: the known Downloads
// folder, wherever the user moved it) when it exists; otherwise the home directory; without
// one, the temporary directory.
std::filesystem::path DownloadsDir();

}  // namespace velmo::filexfer
