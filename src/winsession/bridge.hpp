#pragma once
// The user-session bridge: a service runs in session 0, where the interactive desktop can be
// neither captured nor controlled, so it keeps a copy of the program running in the session
// of the user at the physical console instead. Standard library only (plus our queue), so
// that the Windows implementation needs nothing but Windows headers.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/chan.hpp"

namespace velmo::winsession {

using StopQueue = util::Chan<std::monostate>;

inline constexpr const char* kNeedsLocalSystem = "мост в пользовательскую сессию требует прав LocalSystem (служба)";

// Keeps exe with args running as the console user, in the console session, following that
// session as users log on, off and switch, until stop is closed or receives a value; then
// ends the copy and returns nothing. Returns kNeedsLocalSystem at once when this process does
// not run as LocalSystem (always so off Windows, where no such bridge exists).
std::optional<std::string> RunBridge(StopQueue& stop, const std::filesystem::path& exe,
                                     const std::vector<std::string>& args);

}  // namespace velmo::winsession
