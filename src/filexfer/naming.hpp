#pragma once
// Where a received file goes: a name that cannot leave the downloads directory, and a path
// in it that does not clash with anything already there.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velmo::filexfer {

// The last path element of a name from the peer ("\" and "/" both separate, a drive
// prefix is dropped), trimmed of white space, without control characters (bidirectional
// marks, embeddings, overrides and isolates included, which could disguise the extension), with invalid
// UTF-8 replaced by U+FFFD. Names that Windows would treat specially are defused on every
// platform: characters < > : " | ? * become "_", trailing dots go, and device names such as
// CON or LPT1.txt get a "_" in front. Empty, "." and ".." become "received-file".
std::string safeName(std::string_view name);

// dir/name when nothing of that name exists, else "stem (n).ext" for the first free n in
// 1..999. Fails when all of them are taken. `name` must come from safeName.
util::Result<std::filesystem::path> uniquePath(const std::filesystem::path& dir, std::string_view name);

}  // namespace velmo::filexfer
