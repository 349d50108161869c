#pragma once
// Appending to a file that several processes may append to at once. Standard library
// only, so that the Windows implementation needs nothing but Windows headers.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmo::journal {

// Adds bytes at the end of file with a single write in append mode, so that lines written
// by different processes never interleave. Creates the file (0644) when missing, but not
// its folder.
std::error_code appendWhole(const std::filesystem::path& file, std::string_view bytes);

}  // namespace velmo::journal
