#pragma once
// Telling the user about a file that arrived, on either side of a session: a received file is
// put on the clipboard as a one-entry file list, ready to paste in the file manager, and a
// system notification names it. Any thread; touches no widget.

#include <string>

namespace velmo::ui {

void notifyFileReceived(const std::string& name, const std::string& path, bool failed);

}  // namespace velmo::ui
