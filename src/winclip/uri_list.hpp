#pragma once
// File lists as Linux file managers put them on the clipboard: "text/uri-list" (one file
// URI per line, CRLF, "#" comments) and "x-special/gnome-copied-files" ("copy" or "cut",
// then one URI per line).

#include <string>
#include <string_view>
#include <vector>

namespace velmo::winclip {

// "file://" and the absolute path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string fileUri(std::string_view absolutePath);

std::string encodeUriList(const std::vector<std::string>& paths);
std::string encodeGnomeCopiedFiles(const std::vector<std::string>& paths);

// The local paths of the file URIs in either form; other URIs (remote hosts, other
// schemes) and malformed lines are skipped.
std::vector<std::string> parseUriList(std::string_view text);
std::vector<std::string> parseGnomeCopiedFiles(std::string_view text);

}  // namespace velmo::winclip
