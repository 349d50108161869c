#pragma once
// Key names and typed characters as X keysyms (Linux only).

#include <X11/X.h>

#include <optional>
#include <string_view>

namespace velmo::input {

// The keysym of a key name: the 67 names of the key table, a single letter (either case names
// the same key) or a single digit. Anything else is not a key.
std::optional<KeySym> keysymForName(std::string_view name);

// The keysym that types one Unicode character: Return and Tab for line breaks and tabs,
// nothing for other control characters.
std::optional<KeySym> keysymForChar(char32_t cp);

}  // namespace velmo::input
