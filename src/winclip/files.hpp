#pragma once
// File lists on the system clipboard: the files the user copied in the file manager, and
// a way to offer received files for pasting. Windows: a CF_HDROP list. Linux: the X11
// clipboard's "x-special/gnome-copied-files" and "text/uri-list" targets, which file
// managers read and write. File lists never travel to the peer as clipboard contents.

#include <string>
#include <system_error>
#include <vector>

namespace velmo::winclip {

// Full paths (UTF-8) in clipboard order; empty when the clipboard cannot be read or holds
// no file list.
std::vector<std::string> ReadFiles();

// Replaces the clipboard's content with a list of these paths. Every failure is reported
// as std::errc::invalid_argument.
std::error_code WriteFiles(const std::vector<std::string>& paths);

}  // namespace velmo::winclip
