#pragma once
// The file-list operations over a given X11 selection (Linux); ReadFiles and WriteFiles
// use the process-wide one.

#include <string>
#include <system_error>
#include <vector>

#include "clip/x11_selection.hpp"

namespace velmo::winclip {

std::vector<std::string> readFiles(clip::x11::Selection& selection);
std::error_code writeFiles(clip::x11::Selection& selection, const std::vector<std::string>& paths);

}  // namespace velmo::winclip
