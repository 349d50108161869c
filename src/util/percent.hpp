#pragma once
// Percent escapes (%XX): the one place that turns bytes into them and back, for file URIs on
// the clipboard and for the forms and queries of the account sign-in.

#include <optional>
#include <string>
#include <string_view>

namespace velmo::util {

// Every byte but letters, digits, "-._~" and those in `alsoKeep` as %XX (upper-case digits).
std::string percentEncode(std::string_view text, std::string_view alsoKeep = {});

// %XX back to its byte; with `plusIsBlank` (form encoding) "+" is a blank. nullopt for an
// escape that is cut short or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank = false);

// The value of one hexadecimal digit (either case), -1 for any other character.
int hexDigitValue(char c);

}  // namespace velmo::util
