#pragma once
// Sending files to the other side of a session, from the session toolbar (host) or the remote
// window (viewer): one file chosen in a dialog, or every file copied in the file manager, one
// after another, with progress.

#include <filesystem>
#include <functional>

#include "filexfer/send.hpp"

class QWidget;

namespace velmo::ui {

// The side's send operation: returns at once; `done` runs exactly once, perhaps before the
// call returns. Both the host session's and the viewer connection's SendFile have this form.
using sendFunc = std::function<void(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done)>;

void sendFileDialog(QWidget* window, sendFunc send);
void sendClipboardFiles(QWidget* window, sendFunc send);

}  // namespace velmo::ui
